/*
 * Shared helpers for the SECS-I receive and send loops. A record head is built by QdtBuild with an
 * empty body, and the given length is then copied into it. Summary lines are formatted only when
 * the process trace is open and wants the level. Line result codes map to trace kinds by side, and
 * codes without a kind give -1.
 */
#include "comm/secs1engine/engine_records.h"

#include <array>
#include <cstring>

#include "comm/commtrace/commtrace.h"
#include "comm/secs1/qxs232c.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace qx {

int PutHeadOnly(QueueObject* q, const QdtHead& head) noexcept {
    std::array<std::uint8_t, kQdtHeadSize> record{};
    WriteRecordHead(record, head);
    // Only the head goes into the queue, even when head.len names a body.
    return QXQPut(q, 0, record.data(), kQdtHeadSize);
}

void WriteRecordHead(std::span<std::uint8_t> record, const QdtHead& head) noexcept {
    std::array<std::uint8_t, kQdtOverhead> front{};
    // If the build fails or the buffer is too short, the record is left untouched.
    if (QdtBuild(front, head, {}) < 0 || record.size() < kQdtHeadSize) return;
    std::memcpy(record.data(), front.data(), kQdtHeadSize);
    // QdtBuild takes len from the (empty) body; the record carries the real one.
    const std::int32_t len = head.len;
    // The length is copied in host byte order as an int32 at offset 4.
    std::memcpy(record.data() + 4, &len, sizeof len);
}

void ProcessSummary(acb& a, int kind, const SecsHeader* head, int length, int level) noexcept {
    // Formatting is skipped when the line would not be written.
    if (!a.trcp.IsOpen() || !a.trcp.Wants(level)) return;
    std::array<char, 512> line{};
    SummaryInput in;
    in.kindWord = kind;
    in.head = head;
    in.length = length;
    FormatSummaryLine(a, in, line);
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, level, TraceCategory(kind), "%s",
                  line.data());
}

void TraceLineFailure(acb& a, int kind, const SecsHeader& head) noexcept {
    // The communication trace gets the header with no body, and the summary shows length 0.
    TraceMessage(a, kind, &head, {}, 0, 2);
    ProcessSummary(a, kind, &head, 0, 2);
}

int ReceiveFailureKind(int code) noexcept {
    switch (code) {
        case kT2Timeout:
            return kTraceT2Timeout;
        case kT4Timeout:
            return kTraceT4Timeout;
        case kIllegalBlock:
            return kTraceIllBlock;
        case kTooLarge:
            return kTraceMessageTooBig;
        case kNotReady:
            return kTraceCheckSum;
        case kSecs1Protocol:
            return kTraceProtocol;
        default:
            return -1;
    }
}

int SendFailureKind(int code) noexcept {
    // The send side maps fewer codes, so kT4Timeout, kIllegalBlock and kNotReady give -1 here.
    switch (code) {
        case kTooLarge:
            return kTraceMessageTooBig;
        case kSecs1Protocol:
            return kTraceProtocol;
        case kT2Timeout:
            return kTraceT2Timeout;
        case kRetryOver:
            return kTraceRetryOver;
        default:
            return -1;
    }
}

std::size_t Secs1RecordSize(const acb& a) noexcept {
    // A negative XMSGSIZE counts as 0, giving 36 bytes; an XMSGSIZE of 1000 gives 1036.
    return static_cast<std::size_t>(a.xmsgsize > 0 ? a.xmsgsize : 0) + 36;
}

}  // namespace qx
