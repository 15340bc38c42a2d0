#include "comm/commtrace/message_trace.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "comm/commtrace/comm_record.h"
#include "comm/commtrace/public_code.h"
#include "comm/commtrace/structure_listing.h"
#include "comm/commtrace/summary_line.h"
#include "comm/commtrace/text_builder.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/mdmssg/md_table_set.h"
#include "comm/mssg/mssg.h"
#include "util/base/clock.h"
#include "util/base/lock.h"
#include "util/trace/trace_dump.h"

namespace qx {
namespace {

constexpr int kDirectionSend = 2;
constexpr int kDirectionReceive = 3;
constexpr int kLinkTestLevelRaise = 5;

// Lets a walk name its message from a definition table set. Trace walks run
// in the engine, so the message-access lock of the application is not taken.
class DefinitionNaming final : public MssgConnection {
  public:
    DefinitionNaming(MdTableSet* set, std::int32_t xmsgsize) noexcept
        : set_(set), xmsgsize_(xmsgsize) {}
    std::int32_t MaxMessageSize() const noexcept override { return xmsgsize_; }
    void LockMessageAccess(MssgAccessKind) noexcept override {}
    void UnlockMessageAccess(MssgAccessKind) noexcept override {}
    int NameMessage(const MssgNameRequest& request, MssgNaming& naming) noexcept override {
        if (set_ == nullptr) return MssgConnection::NameMessage(request, naming);
        return set_->Name(request.flags, request.body, request.sfKey, naming);
    }

  private:
    MdTableSet* set_;
    std::int32_t xmsgsize_;
};

// The walker of this thread's traced messages, reused from message to message:
// a fresh one would clear its 64 kB value buffer for every message.
MssgGetContext& ThreadWalker() {
    thread_local const auto walker = std::make_unique<MssgGetContext>();
    return *walker;
}

// Holds the connection's trace lock, when it has one. A block without the
// lock (not opened by the library) traces unguarded; one whose lock cannot
// be taken does not trace the group at all.
class TraceLockHold {
  public:
    explicit TraceLockHold(acb& a) noexcept
        : lock_(a.trclock.Ready() ? &a.trclock.get() : nullptr) {
        held_ = lock_ != nullptr && QXWLockEnter(lock_, 0) == 0;
    }
    TraceLockHold(const TraceLockHold&) = delete;
    TraceLockHold& operator=(const TraceLockHold&) = delete;
    ~TraceLockHold() {
        if (held_) QXWLockLeave(lock_);
    }
    [[nodiscard]] bool held() const noexcept { return held_; }
    [[nodiscard]] bool failed() const noexcept { return lock_ != nullptr && !held_; }

  private:
    QXWLock* lock_;
    bool held_ = false;
};

bool IsHsms(const acb& a) noexcept {
    return LinkFormOf(*a.Settings()) == TraceLinkForm::kHsms;
}

bool IsHsmsLinkTest(const acb& a, const SecsHeader* h) noexcept {
    return h != nullptr && IsHsms(a) && h->PType() == 0 && (h->SType() == 5 || h->SType() == 6);
}

void WriteErrorFile(acb& a, int flags, const char* category, std::string_view text,
                    const std::source_location& where) noexcept {
    if (!a.trce.IsOpen() || !a.trce.Wants(1)) return;
    const std::string line(text);
    QXWTraceWriteF(where.file_name(), static_cast<int>(where.line()), nullptr, &a.trce,
                   flags & ~kTraceLiteral, 1, category, "%s", line.c_str());
}

// Lines end of a SHUTDOWN or TERMINATE record: three blank-line ends.
std::string_view TripleLineEnd(const acb& a) noexcept {
    return (a.trct.attr() & kTraceAttrCrLf) ? "\r\n\r\n\r\n" : "\n\n\n";
}

// Dumps one block of bytes to the file and forwards the same lines.
void DumpBlock(acb& a, RecordBatch& batch, int kind, int level, const char* category,
               const char* label, std::span<const std::uint8_t> data, long limit,
               const std::source_location& where) {
    const int dumpFlags = (a.Settings()->trcttype & trcttype::kWide) ? kDumpWide : 0;
    batch.Dump(dumpFlags, level, category, label, data, where);
    if (CommTraceForwards(a, level)) {
        trace::FormatDump(dumpFlags, label, data, limit, [&](std::string_view line, bool) {
            batch.Forward(level, kind + kTraceDumpKindOffset, line);
        });
    }
}

// The facts of one message group that decide which lines it gets.
struct GroupShape {
    std::span<const std::uint8_t> bodyBytes;  // the body, cut to the length
    int direction = 0;                        // send or receive, for the walk
    bool naming = false;                      // name the message and its items
    bool listing = false;                     // list the body's structure
};

GroupShape ShapeOf(const acb& a, std::uint32_t type, int kind, const SecsHeader* head,
                   std::span<const std::uint8_t> body, int length, bool lockHeld,
                   const MdTableSet* definitions) noexcept {
    GroupShape shape;
    const bool hasBody = length > 0 && !body.empty();
    shape.bodyBytes =
        body.first(std::min(body.size(), static_cast<std::size_t>(std::max(length, 0))));
    shape.direction = IsReceiveKind(kind) ? kDirectionReceive
                      : IsSendKind(kind)  ? kDirectionSend
                                          : 0;
    const bool dataMessage =
        head != nullptr && (!IsHsms(a) || (head->PType() == 0 && head->SType() == 0));
    shape.naming = (type & trcttype::kNaming) && lockHeld && definitions != nullptr &&
                   definitions->IsLoaded() && hasBody && dataMessage;
    shape.listing = hasBody && (type & trcttype::kListing);
    return shape;
}

// The lines of one message group go to one batch with the same kind,
// category and source.
struct GroupOut {
    acb& a;
    RecordBatch& batch;
    const int kind;
    const int level;
    const char* const category;
    const std::uint32_t type;
    const std::source_location& where;

    void Write(int flags, int lineLevel, int lineKind, std::string_view text) {
        batch.Write(flags, lineLevel, lineKind, category, text, where);
    }
};

// Starts this thread's walker on the body when the group names or lists it;
// null when it does not or the walk cannot start.
MssgGetContext* StartWalk(const GroupShape& shape, DefinitionNaming& namer,
                          const SecsHeader* head) {
    if (!shape.naming && !shape.listing) return nullptr;
    MssgGetContext* walk = &ThreadWalker();
    const int flags = shape.naming ? (kMssgOctal | (shape.direction << 12)) : kMssgConvert;
    if (QXSMssgGetInit(walk, flags, shape.bodyBytes.data(),
                       static_cast<int>(shape.bodyBytes.size()), shape.naming ? &namer : nullptr,
                       head) != 0) {
        return nullptr;
    }
    return walk;
}

void WriteSummary(GroupOut& out, const SecsHeader* head, int length, std::string_view name,
                  int sysError, std::optional<int> publicCode, bool errorFile) {
    std::array<char, 512> line;
    SummaryInput in;
    in.kindWord = out.kind;
    in.head = head;
    in.length = length;
    in.name = name;
    in.sysError = sysError;
    in.publicCode = publicCode;
    const std::size_t n = FormatSummaryLine(out.a, in, line);
    const std::string_view summary(line.data(), n);
    out.Write(kTraceFlagsSummary, out.level, out.kind, summary);
    if (errorFile) WriteErrorFile(out.a, kTraceFlagsSummary, out.category, summary, out.where);
}

// "[name]" of the matched definition, indented like the listing.
void WriteNameLine(GroupOut& out, const std::string& name) {
    if (name.empty() || !(out.type & trcttype::kNameLine)) return;
    std::array<char, 128> buf;
    TextBuilder t(buf);
    t.Append("%*s[%s]", ListingIndent(out.type), "", name.c_str());
    out.Write(kTraceFlagsFollow, out.level + 3, out.kind + kTraceNameKindOffset, t.view());
}

void WriteListing(GroupOut& out, MssgGetContext& walk, const GroupShape& shape, int length) {
    if (!shape.listing || length <= 0) return;
    WriteStructureListing(walk, shape.bodyBytes, out.type, shape.naming, shape.direction,
                          [&](std::string_view text, bool isError) {
                              out.Write(kTraceFlagsFollow, isError ? out.level : out.level + 3,
                                        out.kind + kTraceNameKindOffset, text);
                          });
}

// Hexadecimal dumps of the header in wire order and of the body.
void WriteDumps(GroupOut& out, const SecsHeader* head, std::span<const std::uint8_t> bodyBytes,
                int length, long bodyLimit) {
    if (!(out.type & trcttype::kDump) || length < 0 || head == nullptr) return;
    std::array<std::uint8_t, 10> wire;
    if (IsHsms(out.a)) {
        HeaderToWireHsms(*head, wire);
    } else {
        HeaderToWireSecs1(*head, wire);
    }
    const bool flat = (out.type & trcttype::kFlat) != 0;
    DumpBlock(out.a, out.batch, out.kind, out.level + 2, out.category, flat ? "Head  " : "  Head",
              wire, 0, out.where);
    if (length > 0) {
        DumpBlock(out.a, out.batch, out.kind, out.level + 4, out.category,
                  flat ? "Data  " : "  Data", bodyBytes, bodyLimit, out.where);
    }
}

void TraceMessageGroup(acb& a, int kind, const SecsHeader* head, std::span<const std::uint8_t> body,
                       int length, std::optional<int> publicCode, int level,
                       MdTableSet* definitions, int sysError, const std::source_location& where) {
    const auto cfg = a.Settings();
    const bool errorFile = length < 0 || (kind >= 20 && kind <= 35) || kind == kTraceConnectError;
    if (!CommTraceWants(a, level) && !(errorFile && a.trce.IsOpen() && a.trce.Wants(1))) return;

    RecordBatch batch(a);  // forwarded after the trace lock is released
    {
        TraceLockHold lock(a);
        if (lock.failed()) return;
        const GroupShape shape =
            ShapeOf(a, cfg->trcttype, kind, head, body, length, lock.held(), definitions);
        GroupOut out{a, batch, kind, level, TraceCategory(kind), cfg->trcttype, where};
        DefinitionNaming namer(definitions, a.xmsgsize);
        MssgGetContext* walk = StartWalk(shape, namer, head);
        const std::string matched = walk ? walk->naming.name : std::string();
        WriteSummary(out, head, length, matched, sysError, publicCode, errorFile);
        WriteNameLine(out, matched);
        if (walk) {
            WriteListing(out, *walk, shape, length);
            QXSMssgGetEnd(walk);
        }
        WriteDumps(out, head, shape.bodyBytes, length, cfg->trctxdump);
        batch.WriteToFile();  // the group's lines in one write, still under the trace lock
    }
}

// A status or error line on its own (no header, or a kind outside the
// message kinds), with the triple line end of SHUTDOWN and TERMINATE.
void TraceStatusLine(acb& a, int kindWord, int kind, const SecsHeader* head, int length,
                     std::optional<int> publicCode, int level, int sysError,
                     const std::source_location& where) {
    const bool errorFile = length < 0;
    if (!CommTraceWants(a, level) && !(errorFile && a.trce.IsOpen() && a.trce.Wants(1))) return;
    std::array<char, 512> line;
    SummaryInput in;
    in.kindWord = kindWord;
    in.head = head;
    in.length = length;
    in.sysError = sysError;
    in.publicCode = publicCode;
    std::string text(line.data(), FormatSummaryLine(a, in, line));
    if (kind == kTraceShutdown || kind == kTraceTerminate) text += TripleLineEnd(a);
    const char* category = TraceCategory(kind);
    TraceRecord(a, level, kind, category, text, kTraceFlagsStatus, where);
    if (errorFile) WriteErrorFile(a, kTraceFlagsStatus, category, text, where);
}

// `publicCode`: the public code of a typed failure, else unset.
void TraceResult(acb& a, int kindWord, const SecsHeader* head, std::span<const std::uint8_t> body,
                 int length, std::optional<int> publicCode, int level, MdTableSet* definitions,
                 const std::source_location& where) noexcept {
    if (!a.trct.IsOpen()) return;
    const int sysError = QXWLastError();
    const int kind = TraceKindOf(kindWord);
    try {
        if (!IsReceiveKind(kind) && !IsSendKind(kind) && (kind < 10 || kind > 39)) {
            TraceStatusLine(a, kindWord, kind, head, length, publicCode, level, sysError, where);
            return;
        }
        if (IsHsmsLinkTest(a, head)) level += kLinkTestLevelRaise;
        // The transports pass no definitions: the engine's loaded set names them.
        if (definitions == nullptr) definitions = a.trcdefs.load(std::memory_order_acquire);
        TraceMessageGroup(a, kind, head, body, length, publicCode, level, definitions, sysError,
                          where);
    } catch (...) {
        // Out of memory: the rest of this trace is lost; communication goes on.
    }
}

}  // namespace

void TraceMessage(acb& a, int kindWord, const SecsHeader* head, std::span<const std::uint8_t> body,
                  int length, int level, MdTableSet* definitions,
                  std::source_location where) noexcept {
    TraceResult(a, kindWord, head, body, length, std::nullopt, level, definitions, where);
}

void TraceMessage(acb& a, int kindWord, const SecsHeader* head, std::span<const std::uint8_t> body,
                  SysResult result, int level, MdTableSet* definitions,
                  std::source_location where) noexcept {
    const std::optional<int> publicCode =
        result.failed() ? std::optional<int>(PublicResultCode(result)) : std::nullopt;
    TraceResult(a, kindWord, head, body, result.Negated(), publicCode, level, definitions, where);
}

}  // namespace qx
