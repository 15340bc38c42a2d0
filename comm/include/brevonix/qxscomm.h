// The library interface an application uses on a connection control block:
// open and close, send and receive, the callback record, state and error
// readers. Every entry point checks its arguments, returns 0 or a positive
// value on success and a negative (normalised) code on failure, and never throws.
//
// The block is an incomplete type here: a program makes one with MakeBlock
// and reads it through <brevonix/link_settings.h> and <brevonix/link_status.h>.
// Open mode 0x1002 (kOpenInProcess) runs the control engine on a thread of
// the program; the library brings that engine with it.
#pragma once

#include <brevonix/acb_types.h>
#include <brevonix/qxs_export.h>

#include <cstdint>
#include <memory>

namespace qx {

// Record handed to the receive callback (type 1) and the send-result callback (type 2).
struct QXS_EXPORT cdt {
    int type = 0;           // kCdtReceived or kCdtSendResult
    int req = 0;            // 0 data message, else a notification code (qdt events)
    int rtn = 0;            // body length or negative code; notification: -(req + 900)
    int did = 0;            // device id, R-bit removed (0xFFFF kept)
    int sf = 0;             // stream (with W-bit) * 256 + function
    std::uint32_t xid = 0;  // system bytes
    std::uint8_t head[10]{};
    const std::uint8_t* body = nullptr;  // receive callback only; valid during the call
};

inline constexpr int kCdtReceived = 1;
inline constexpr int kCdtSendResult = 2;

// W-bit (reply wanted) in the `sf` word of a record or a send.
inline constexpr int kSfWBit = 0x8000;

// The QXSCommOpen mode word (kOpen*) is in <brevonix/acb_types.h>.

// QXSCommSendEx mode word.
inline constexpr int kSendControlMask =
    0x0F00;  // 1 connect, 2 select, 7 reject, 8 deselect, 9 separate
inline constexpr int kSendConnect = 0x0100;
inline constexpr int kSendSelect = 0x0200;
inline constexpr int kSendReject = 0x0700;  // reason code in the low byte of sf
inline constexpr int kSendDeselect = 0x0800;
inline constexpr int kSendSeparate = 0x0900;
inline constexpr int kSendSameHeader = 0x0002;  // the result must carry the sent header
inline constexpr int kSendNoWait = 0x0008;
inline constexpr int kSendWireHeader = 0x2000;  // header argument in wire byte order
inline constexpr int kSendKeepXid = 0x8000;     // system bytes used as given
inline constexpr int kSendHeaderMask = 0x30000;
inline constexpr int kSendGivenHeader = 0x30000;  // both bits: the header argument is input
inline constexpr int kSendBuildOnly = 0x20000;    // alone: return the system bytes only

// QXSCommRecv mode word.
inline constexpr int kRecvFromCallbackThread = static_cast<int>(0x80000000u);
inline constexpr int kRecvWireHeader = 0x2000;

// QXSCommConvHead flag: also exchange the two system-byte words.
inline constexpr int kConvHeadSwapXidWords = 0x80;
// QXSCommSetOption bits (kOptionStat*) are in <brevonix/acb_types.h>.
// QXSCommClose mode: only traced.
inline constexpr int kCloseNormal = 0;

// The library's own result code for the result field of an engine record:
// socket and system errors (negated errno) folded into the interface's codes,
// -120 to -951. Results whose kind is known go through the typed form
// inside the library, which never folds a library code as an errno.
[[nodiscard]] QXS_EXPORT int NormaliseResult(int code) noexcept;

// Owner of a block made by MakeBlock (close it before it goes).
struct QXS_EXPORT BlockDeleter {
    void operator()(acb* a) const noexcept;
};
using BlockPtr = std::unique_ptr<acb, BlockDeleter>;

// A new zero-filled block for QXSCommOpen; empty without memory.
QXS_EXPORT BlockPtr MakeBlock() noexcept;

}  // namespace qx

// Opens `a` (zero-filled or closed) from `section` of `ini` (defaults when
// null). Returns 0, -16 already open (the block is closed), -2 INI file
// missing, -22 bad mode, no device ids or QUEMODE not allowed with the mode,
// -12/-28 resources, or a negated system error when the program cannot start.
QXS_EXPORT int QXSCommOpen(qx::acb* a, int mode, const char* ini, const char* section,
                           qx::RecvCallback cbrecv, std::uint64_t cbrecv_user,
                           qx::SendCallback cbsend, std::uint64_t cbsend_user,
                           qx::TraceCallback fnctrc, std::uint64_t fnctrc_user) noexcept;

// Stops the callback threads and the engine started here, releases everything
// and zeroes the block. The mode is only traced. Returns 0, or -9 when not open.
QXS_EXPORT int QXSCommClose(qx::acb* a, int mode) noexcept;

// Replaces the name of the separate control program ("qxsc"; at most 64 characters).
// Returns 0, or -22 for an empty or too long name.
QXS_EXPORT int QXSCommSetProgram(const char* name) noexcept;

// Sends a data message or a control request. Returns the system bytes
// (0 .. 0xFFFFFFFF) or a negative code. `head` (10 bytes) may be null;
// `extra` (8 bytes, may be null) is carried in the record unchanged.
QXS_EXPORT std::int64_t QXSCommSendEx(qx::acb* a, int mode, int devid, int sf, std::uint32_t xid,
                                      const void* body, int len, void* head,
                                      const void* extra) noexcept;
QXS_EXPORT std::int64_t QXSCommSend(qx::acb* a, int mode, int devid, int sf, std::uint32_t xid,
                                    const void* body, int len, void* head) noexcept;

// Takes the next received record. Returns the body bytes copied (at most
// size), -951 when there is none, -16 when a receive callback is registered,
// -(req + 900) for a notification, or another negative code. `head` may be null.
QXS_EXPORT int QXSCommRecv(qx::acb* a, int mode, int* devid, int* sf, std::uint32_t* xid,
                           void* buffer, int size, void* head) noexcept;

// Gives up the send of `a` that waits: sets the send side's break flag
// `fbrk1` to 2, so a send waiting for its result ends at its next check
// (-238), cuts a socket write in progress and wakes a send that waits for the
// selection. Returns 0, -22 for a null block.
QXS_EXPORT int QXSCommAbortSend(qx::acb* a) noexcept;

// Returns a block that is not open to the zero state MakeBlock gives it.
// Returns 0, -16 when it is open, -22 for a null block.
QXS_EXPORT int QXSCommResetBlock(qx::acb* a) noexcept;

// Bodies of the two callback threads; exposed for applications that run them
// on threads of their own. Return 0 or a negative code.
QXS_EXPORT int QXSCommCBRecv(qx::acb* a) noexcept;
QXS_EXPORT int QXSCommCBSend(qx::acb* a) noexcept;

// The readers below, QXSCommGetStatis, and QXSCommGetLinkStatus and
// QXSCommGetSettings (<brevonix/link_status.h>, <brevonix/link_settings.h>) may be called
// from any thread while another opens, closes or resets the block.
// Link state `xstat`; -22 for a null block.
QXS_EXPORT int QXSCommGetStatus(const qx::acb* a) noexcept;
// Device state of `devid`; 0 when the block is neither open nor loaded; -19 unknown id.
QXS_EXPORT int QXSCommGetDevStatus(const qx::acb* a, int devid) noexcept;
// Last error `xerr` and its step `xeps0`; either output may be null. Returns `xerr`.
QXS_EXPORT int QXSCommGetError(const qx::acb* a, int* code, int* step) noexcept;
QXS_EXPORT int QXSCommGetErrorCode(const qx::acb* a) noexcept;
QXS_EXPORT int QXSCommGetErrorStep(const qx::acb* a) noexcept;
// Body length `xlen` of the last message sent or received; -22 for a null block.
QXS_EXPORT int QXSCommGetMsgLength(const qx::acb* a) noexcept;
QXS_EXPORT int QXSCommGetMsgSize(const qx::acb* a) noexcept;  // XMSGSIZE
QXS_EXPORT int QXSCommGetTranx(const qx::acb* a) noexcept;    // XTRANX

// Converts a 10-byte header between host and wire order in place (SECS-I form
// on a SECS-I link); flag 0x80 also exchanges the two system-byte words.
QXS_EXPORT int QXSCommConvHead(const qx::acb* a, void* head, int flags) noexcept;
// Sets (on != 0) or clears `acbuo` bits 0x10, 0x40, 0x80 (statistics requests). Returns the new
// word.
QXS_EXPORT int QXSCommSetOption(qx::acb* a, int bits, int on) noexcept;

// Sends S9F`function` whose body is the offending 10-byte header (host order)
// as one binary item. Result as QXSCommSendEx.
QXS_EXPORT std::int64_t QXSCommSendError(qx::acb* a, int devid, int function,
                                         const void* offending) noexcept;
// Puts a comment line (at most 65476 characters, cut) for the engine's trace
// as request 121. Returns the queue's put result.
QXS_EXPORT int QXSCommSendComment(qx::acb* a, const char* source, int line,
                                  const char* text) noexcept;

// Copies the statistics record of sf (stream << 8 | function) for direction
// 0 sent / 1 received into out (64 bytes). 0, -1 no statistics, -2 no record, -3 all zero.
QXS_EXPORT int QXSCommGetStatis(const qx::acb* a, int direction, int sf, void* out) noexcept;
// Writes the parameter dump (flags as QXSLibDumpParams; 0 = user trace). 0 or -9.
QXS_EXPORT int QXSCommDumpParams(qx::acb* a, int flags) noexcept;

// The library's version, "major.minor.patch" (the packages carry the same).
QXS_EXPORT const char* QXSCommVersion() noexcept;
