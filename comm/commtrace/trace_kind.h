// Kinds of communication trace records, their printed names and categories,
// and the one table that maps error codes to kinds.
#pragma once

#include <string_view>

namespace qx {

// The kind of a record is the low 6 bits of the caller's kind word.
enum TraceKind : int {
    kTraceControl = 0,
    kTraceReceive = 1,
    kTraceSend = 2,
    kTraceInitialize = 4,
    kTraceAccept = 5,
    kTraceConnect = 6,
    kTraceShutdown = 8,
    kTraceTerminate = 9,
    kTraceHsmsConnect = 11,  // printed as CONNECT, with the peer bracket
    kTraceSelect = 12,
    kTraceLineReceive = 13,  // SECS-I line-control line of the receive side
    kTraceLineSend = 14,     // SECS-I line-control line of the send side
    kTraceSeparate = 16,
    kTraceReject = 17,
    kTraceDeselect = 18,
    kTraceNotConnect = 19,
    kTraceIllBlock = 20,
    kTraceT1Timeout = 21,  // 21 .. 28: T1TIMEOUT .. T8TIMEOUT
    kTraceT2Timeout = 22,
    kTraceT3Timeout = 23,
    kTraceT4Timeout = 24,
    kTraceT5Timeout = 25,
    kTraceT6Timeout = 26,
    kTraceT7Timeout = 27,
    kTraceT8Timeout = 28,
    kTraceRetryOver = 29,
    kTraceNoMessageTimeout = 30,
    kTraceIllDevice = 31,
    kTraceMessageTooBig = 32,
    kTraceUnexpectedMessage = 33,
    kTraceCheckSum = 34,
    kTraceProtocol = 35,
    kTraceSendS9F1 = 36,  // 36 .. 39 are printed as SEND
    kTraceSendS9F7 = 37,
    kTraceSendS9F11 = 38,
    kTraceSendS9F9 = 39,
    kTraceConnectError = 40,
    kTraceForceEnd = 63,
};

inline constexpr int kTraceKindMask = 0x3F;
inline constexpr int kTraceNameKindOffset = 50;  // name and listing lines
inline constexpr int kTraceDumpKindOffset = 52;  // dump lines

// Kind of a kind word.
[[nodiscard]] constexpr int TraceKindOf(int kindWord) noexcept {
    return kindWord & kTraceKindMask;
}

// SEND and the SEND_S9Fx kinds.
[[nodiscard]] constexpr bool IsSendKind(int kind) noexcept {
    return kind == kTraceSend || (kind >= kTraceSendS9F1 && kind <= kTraceSendS9F9);
}
[[nodiscard]] constexpr bool IsReceiveKind(int kind) noexcept {
    return kind == kTraceReceive;
}

// Name printed for a kind ("" for kinds without a name).
[[nodiscard]] std::string_view TraceKindName(int kind) noexcept;

// Category of a record: "RX" for RECEIVE, "SX" for SEND kinds, "RT"/"ST" for
// the SECS-I line-control kinds, "CT" for all others.
[[nodiscard]] const char* TraceCategory(int kind) noexcept;

// Kind that an error code maps to (-980 .. -989: 20 .. 29, -19 ILL_DEVICE,
// -7 MSSGTOOBIG, -14 UNEXP_MSSG), or -1 for codes without a kind.
[[nodiscard]] int TraceKindOfError(int code) noexcept;

// Kinds whose summary line always starts with "[ERROR] ": 20 .. 29 and 31 .. 35.
[[nodiscard]] constexpr bool IsErrorKind(int kind) noexcept {
    return (kind >= kTraceIllBlock && kind <= kTraceRetryOver) ||
           (kind >= kTraceIllDevice && kind <= kTraceProtocol);
}

}  // namespace qx
