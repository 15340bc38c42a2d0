/*
 * Writes communication trace records to the block's trace file and forwards them to the
 * application's trace callback and the remote trace target. TraceRecord checks per level whether
 * the file or forwarding wants a record. A stamped CommTraceRecord is built only when forwarding,
 * then the file line is written and the record is forwarded. RecordBatch gathers file lines and
 * forward records over one operation; Deliver flushes the file and then forwards the records in
 * order. Forwarded lines start with a "date.time.ms:kind:level:" prefix.
 */
#include "comm/commtrace/comm_record.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comm/commtrace/remote_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "util/trace/trace.h"
#include "util/trace/trace_record.h"
#include "util/trace/trace_state.h"

namespace qx {
namespace {

using LineBuffer = std::array<char, kTraceRecordSize>;

// The time the trace file will show for the next record: the preset time when
// one is set, else the context's clock.
trace::LocalStamp NextRecordStamp(acb& a) noexcept {
    TraceTime t;
    const detail::TraceState* st = TraceAccess::State(&a.trct);
    // Without a trace state the preset counts as unset.
    const std::int64_t preset = st != nullptr ? st->preset_ms.load() : 0;
    if (preset != 0) {
        // E.g. a preset of 1234567 ms gives seconds 1234 and ms 567.
        t.seconds = preset / 1000;
        t.ms = static_cast<int>(preset % 1000);
    } else if (TraceClock clock = TraceAccess::Clock(&a.trct); clock != nullptr) {
        t = clock();
    } else {
        t = trace::SystemNow();
    }
    return trace::BreakDown(t);
}

CommTraceRecord MakeRecord(acb& a, int level, int kind, std::string_view text) {
    const trace::LocalStamp s = NextRecordStamp(a);
    CommTraceRecord r;
    r.kind = kind;
    r.date = s.yyyymmdd;
    r.time = s.hhmmss;
    r.ms = s.ms;
    r.level = level;
    // The text is cut to kTraceRecordSize - 1 characters.
    r.text.assign(text.substr(0, kTraceRecordSize - 1));
    return r;
}

void WriteFile(acb& a, int writerFlags, int level, const char* category, std::string_view text,
               const std::source_location& where) noexcept {
    // A closed file or an unwanted level writes nothing.
    if (!a.trct.IsOpen() || !a.trct.Wants(level)) return;
    QXWTraceWriteText(where.file_name(), static_cast<int>(where.line()), nullptr, &a.trct,
                      writerFlags | kTraceLiteral, level, category, text);
}

void Forward(acb& a, const CommTraceRecord& r) noexcept {
    if (RemoteTraceConfigured(a)) {
        // The remote line is the callback line plus a newline.
        RemoteLinkOf(a).Send(RemoteTargetOf(a), FormatRemoteLine(r));
    }
    if (a.fnctrc != nullptr) {
        const std::string line = FormatCallbackLine(r);
        a.fnctrc(a.fnctrcud, line.c_str());
    }
}

}  // namespace

std::string FormatCallbackLine(const CommTraceRecord& r) {
    std::array<char, 64> head;
    const int n =
        std::snprintf(head.data(), head.size(), "%06d.%06d.%03d:%2d:%2d:", r.date % 1000000, r.time,
                      r.ms, r.kind, r.level);
    // A failed snprintf (negative n) leaves the prefix empty.
    std::string line(head.data(), static_cast<std::size_t>(n > 0 ? n : 0));
    line += r.text;
    return line;
}

std::string FormatRemoteLine(const CommTraceRecord& r) {
    return FormatCallbackLine(r) + "\n";
}

bool CommTraceForwards(const acb& a, int level) noexcept {
    // Forwarding needs the level at or below `trctlevel` and either a callback or a remote target.
    return level <= a.Settings()->trctlevel && (a.fnctrc != nullptr || RemoteTraceConfigured(a));
}

bool CommTraceWants(const acb& a, int level) noexcept {
    return (a.trct.IsOpen() && a.trct.Wants(level)) || CommTraceForwards(a, level);
}

int TraceRecord(acb& a, int level, int kind, const char* category, std::string_view text,
                int writerFlags, std::source_location where) noexcept {
    const bool forwards = CommTraceForwards(a, level);
    // Returns before any formatting or allocation when no one wants the level.
    if (!forwards && !(a.trct.IsOpen() && a.trct.Wants(level))) return 0;
    try {
        if (forwards) {
            // The record is stamped before the file write, so the forwarded time is the one the
            // file is about to show.
            const CommTraceRecord r = MakeRecord(a, level, kind, text);
            WriteFile(a, writerFlags, level, category, text, where);
            Forward(a, r);
        } else {
            WriteFile(a, writerFlags, level, category, text, where);
        }
    } catch (...) {
        // Out of memory: the record is lost, the caller goes on.
    }
    // The result is always 0, whether or not the record was written.
    return 0;
}

int TraceRecord(acb& a, int level, int kind, std::string_view text,
                std::source_location where) noexcept {
    // The category comes from the kind.
    return TraceRecord(a, level, kind, TraceCategory(kind), text, kTraceLiteral, where);
}

int TraceRecordF(acb& a, std::source_location where, int level, int kind, const char* category,
                 const char* format, ...) noexcept {
    // Checked before formatting, so an unwanted record costs no vsnprintf.
    if (!CommTraceWants(a, level)) return 0;
    LineBuffer buf;
    va_list args;
    va_start(args, format);
    // Output longer than the buffer is cut to kTraceRecordSize - 1 characters.
    std::vsnprintf(buf.data(), buf.size(), format, args);
    va_end(args);
    return TraceRecord(a, level, kind, category, buf.data(), kTraceLiteral, where);
}

void RecordBatch::Write(int writerFlags, int level, int kind, const char* category,
                        std::string_view text, const std::source_location& where) noexcept {
    try {
        // The stamp is taken at Write time, although the record is forwarded only at Deliver.
        if (CommTraceForwards(a_, level)) records_.push_back(MakeRecord(a_, level, kind, text));
    } catch (...) {
        // Out of memory: the record is only written to the file.
    }
    if (a_.trct.IsOpen() && a_.trct.Wants(level)) {
        file_.Add(where.file_name(), static_cast<int>(where.line()), nullptr,
                  writerFlags | kTraceLiteral, level, category, text);
    }
}

void RecordBatch::Dump(int dumpFlags, int level, const char* category, const char* label,
                       std::span<const std::uint8_t> data,
                       const std::source_location& where) noexcept {
    // Dumps go only to the file and are never forwarded.
    file_.AddDump(where.file_name(), static_cast<int>(where.line()), nullptr, dumpFlags, level,
                  category, label, data.data(), static_cast<long>(data.size()));
}

void RecordBatch::WriteToFile() noexcept {
    // Only the file part goes out; gathered records stay for Deliver.
    file_.Flush();
}

void RecordBatch::Forward(int level, int kind, std::string_view text) noexcept {
    try {
        // Gathers a record to forward, with no file line.
        if (CommTraceForwards(a_, level)) records_.push_back(MakeRecord(a_, level, kind, text));
    } catch (...) {
    }
}

void RecordBatch::Deliver() noexcept {
    // The file is flushed first, then each record is forwarded in the order it was added.
    file_.Flush();
    try {
        for (const CommTraceRecord& r : records_) qx::Forward(a_, r);
    } catch (...) {
    }
    // Cleared, so a second Deliver does not forward the same records again.
    records_.clear();
}

}  // namespace qx
