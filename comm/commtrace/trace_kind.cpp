/*
 * Builds the kind-to-name table at compile time; kinds without an entry stay empty views.
 * TraceKindName indexes that table after a range check, TraceCategory sorts kinds into
 * RX/SX/RT/ST/CT, and TraceKindOfError searches the error table in order.
 */
#include "comm/commtrace/trace_kind.h"

#include <array>

#include "util/base/result.h"

namespace qx {
namespace {

// One slot for each of the 64 possible kinds, 0 to kTraceKindMask.
constexpr std::array<std::string_view, kTraceKindMask + 1> MakeNames() {
    std::array<std::string_view, kTraceKindMask + 1> n{};
    n[kTraceControl] = "CONTROL";
    n[kTraceReceive] = "RECEIVE";
    n[kTraceSend] = "SEND";
    n[kTraceInitialize] = "INITIALIZE";
    n[kTraceAccept] = "ACCEPT";
    n[kTraceConnect] = "CONNECT";
    n[kTraceShutdown] = "SHUTDOWN";
    n[kTraceTerminate] = "TERMINATE";
    // Kind 11 prints the same name as kind 6. The summary line tells them apart by the peer
    // bracket.
    n[kTraceHsmsConnect] = "CONNECT";
    n[kTraceSelect] = "SELECT";
    n[kTraceSeparate] = "SEPARATE";
    n[kTraceReject] = "REJECT";
    n[kTraceDeselect] = "DESELECT";
    n[kTraceNotConnect] = "NOTCONNECT";
    n[kTraceIllBlock] = "ILL_BLOCK";
    n[kTraceT1Timeout] = "T1TIMEOUT";
    n[kTraceT2Timeout] = "T2TIMEOUT";
    n[kTraceT3Timeout] = "T3TIMEOUT";
    n[kTraceT4Timeout] = "T4TIMEOUT";
    n[kTraceT5Timeout] = "T5TIMEOUT";
    n[kTraceT6Timeout] = "T6TIMEOUT";
    n[kTraceT7Timeout] = "T7TIMEOUT";
    n[kTraceT8Timeout] = "T8TIMEOUT";
    n[kTraceRetryOver] = "RETRY_OVER";
    n[kTraceNoMessageTimeout] = "NOMSSG_TO";
    n[kTraceIllDevice] = "ILL_DEVICE";
    n[kTraceMessageTooBig] = "MSSGTOOBIG";
    n[kTraceUnexpectedMessage] = "UNEXP_MSSG";
    n[kTraceCheckSum] = "CHECK_SUM";
    n[kTraceProtocol] = "PROTOCOL";
    n[kTraceSendS9F1] = "SEND";
    n[kTraceSendS9F7] = "SEND";
    n[kTraceSendS9F11] = "SEND";
    n[kTraceSendS9F9] = "SEND";
    n[kTraceConnectError] = "CONN_ERR";
    n[kTraceForceEnd] = "FORCEEND";
    return n;
}

constexpr auto kNames = MakeNames();

struct ErrorKind {
    int code;
    int kind;
};

// Error codes that the summary line names by kind.
constexpr ErrorKind kErrorKinds[] = {
    {kIllegalBlock, kTraceIllBlock},
    {kT1Timeout, kTraceT1Timeout},
    {kT2Timeout, kTraceT2Timeout},
    {kT3Timeout, kTraceT3Timeout},
    {kT4Timeout, kTraceT4Timeout},
    {kT5Timeout, kTraceT5Timeout},
    {kT6Timeout, kTraceT6Timeout},
    {kT7Timeout, kTraceT7Timeout},
    {kT8Timeout, kTraceT8Timeout},
    {kRetryOver, kTraceRetryOver},
    {kUnknownDevice, kTraceIllDevice},
    {kTooLarge, kTraceMessageTooBig},
    {kNoTransaction, kTraceUnexpectedMessage},
};

}  // namespace

std::string_view TraceKindName(int kind) noexcept {
    // Negative or too-large kinds return "", as do unlisted kinds such as 3, 7, 10, 13 to 15 and
    // 41 to 62.
    if (kind < 0 || kind > kTraceKindMask) return {};
    return kNames[static_cast<std::size_t>(kind)];
}

const char* TraceCategory(int kind) noexcept {
    if (IsReceiveKind(kind)) return "RX";
    if (IsSendKind(kind)) return "SX";
    if (kind == kTraceLineReceive) return "RT";
    if (kind == kTraceLineSend) return "ST";
    return "CT";
}

int TraceKindOfError(int code) noexcept {
    // Returns the kind of the first entry whose code matches.
    for (const ErrorKind& e : kErrorKinds) {
        if (e.code == code) return e.kind;
    }
    return -1;
}

}  // namespace qx
