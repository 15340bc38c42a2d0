// Writing one communication trace record: the line goes to the connection's
// communication trace, and, when its level is at most TRCTLEVEL, to the remote
// trace receiver and the application's trace callback (`fnctrc`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comm/block/acb.h"
#include "util/trace/trace.h"

namespace qx {

// A record as the callback and the remote receiver see it.
struct CommTraceRecord {
    int kind = 0;
    int date = 0;  // year * 10000 + month * 100 + day
    int time = 0;  // hour * 10000 + minute * 100 + second
    int ms = 0;
    int level = 0;
    std::string text;
};

// Remote receiver line: "%06d.%06d.%03d:%2d:%2d:%s\n" (date modulo 1000000,
// time, milliseconds, kind, level, text).
[[nodiscard]] std::string FormatRemoteLine(const CommTraceRecord& r);

// The callback gets the remote receiver line without its line end.
[[nodiscard]] std::string FormatCallbackLine(const CommTraceRecord& r);

// True when a record of this level would be written anywhere. Check it before
// formatting a record's text.
[[nodiscard]] bool CommTraceWants(const acb& a, int level) noexcept;
// True when a record of this level goes to the callback or the remote receiver.
[[nodiscard]] bool CommTraceForwards(const acb& a, int level) noexcept;

// Writes one record (writer flags as for QXWTraceWrite; the text is always
// taken literally). Returns 0; trace failures only change what is written.
int TraceRecord(acb& a, int level, int kind, const char* category, std::string_view text,
                int writerFlags = 0x80,
                std::source_location where = std::source_location::current()) noexcept;
// As above with the category of the kind.
int TraceRecord(acb& a, int level, int kind, std::string_view text,
                std::source_location where = std::source_location::current()) noexcept;
// printf form; formats nothing when the level filters the record out.
int TraceRecordF(acb& a, std::source_location where, int level, int kind, const char* category,
                 const char* format, ...) noexcept __attribute__((format(printf, 6, 7)));

// Records of one message trace. The file lines are formatted as they come
// and written together (one write, nothing of another writer between them)
// by WriteToFile; the records are handed to the callback and the remote
// receiver by Deliver, after the trace lock is released.
class RecordBatch {
  public:
    explicit RecordBatch(acb& a) noexcept : a_(a), file_(&a.trct) {}
    RecordBatch(const RecordBatch&) = delete;
    RecordBatch& operator=(const RecordBatch&) = delete;
    ~RecordBatch() { Deliver(); }

    // Adds the line to the file's group and keeps it for forwarding.
    void Write(int writerFlags, int level, int kind, const char* category, std::string_view text,
               const std::source_location& where) noexcept;
    // Adds dump lines to the file's group (as QXWTraceDump writes them).
    void Dump(int dumpFlags, int level, const char* category, const char* label,
              std::span<const std::uint8_t> data, const std::source_location& where) noexcept;
    // Keeps a line written by other means (dump lines) for forwarding.
    void Forward(int level, int kind, std::string_view text) noexcept;
    // Writes the file lines gathered so far.
    void WriteToFile() noexcept;
    // Writes what is left for the file, then forwards every kept record, in order.
    void Deliver() noexcept;

  private:
    acb& a_;
    TraceGroup file_;
    std::vector<CommTraceRecord> records_;
};

}  // namespace qx
