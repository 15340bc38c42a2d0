// The converter engine: two connections of the communication library, link 0
// (SECS-I, pane 0) and link 1 (HSMS, pane 1), with every data message received
// on one link sent unchanged on the other. One engine per process. Every entry
// point is safe to call at any time, checks its arguments and never throws.
#pragma once

#include <cstdint>

#include "comm/api/qxscomm.h"

// Receives every finished line: flags 0x80 selects pane 1 (link 1), else pane 0;
// the text ends with its line end. Called on the engine's threads.
using ConvPrintCallback = void (*)(int flags, const char* text);

// Option word of QXSConvStart and QXSConvSetDisplay.
inline constexpr int kConvListDisplay = 0x0100;  // structure listing of every body
inline constexpr int kConvHexDisplay = 0x0200;   // hexadecimal dump of every message
inline constexpr int kConvNoTypeCheck = 0x8000;  // do not check link 0 SECS-I / link 1 HSMS

// Start result codes (out parameter of QXSConvStart).
enum ConvStartCode : int {
    kConvRunning = 0,
    kConvOpen0Failed = 1,
    kConvOpen1Failed = 2,
    kConvLink0NotSecs = 3,
    kConvLink1NotHsms = 4,
    kConvCloseInProgress = 11,
    kConvNoMemory = 12,
    kConvNoIniFile = 14,
};

// Link attribute word bits, filled by QXSConvStart.
inline constexpr int kConvAttrEquipment = 0x10;
inline constexpr int kConvAttrMaster = 0x20;  // SECS-I master
inline constexpr int kConvAttrActive = 0x40;  // HSMS active

inline constexpr int kConvStopQuiet = 0x10000;   // QXSConvStop: no "Stopped" line
inline constexpr int kConvStatusForce = 0x80;    // QXSConvStatusText: rebuild both texts
inline constexpr int kConvStatusTextSize = 128;  // default size of a status text

// Record kinds of QXSConvTraceLine (flag bits 0-1); bit 0x80 selects pane 1.
enum ConvRecordKind : int {
    kConvSendResult = 0,  // '#' "S-RESULT"
    kConvReceive = 1,     // '>' "RECEIVE "
    kConvSend = 2,        // '<' "SEND    "
    kConvControl = 3,     // '@' "CONTROL "
};
inline constexpr int kConvPane1 = 0x80;
inline constexpr int kConvFormat = 0x01;  // QXSConvPrint: expand the format

// Starts both links from their INI sections (null or empty: "Brevonix.ini" next
// to the executable, sections "SECS" and "HSMS"). Returns 0 when running, else
// a negative code with the cause in *startcode (ConvStartCode).
int QXSConvStart(int options, int* startcode, const char* ini0, const char* ini1,
                 const char* section0, const char* section1, int attributes[2],
                 ConvPrintCallback print) noexcept;

// Stops forwarding at once, ends the auto-connect threads and leaves closing the
// links to the closing thread. Clears both attribute words (may be null).
int QXSConvStop(int flags, int attributes[2]) noexcept;

// Waits up to timeout_ms for the closing thread of the last stop to finish.
// Returns 0 when no stop is in progress any more, -138 on time-out.
int QXSConvWaitClosed(int timeout_ms) noexcept;

// Closing state: 0 idle or running, 1 stop in progress, 2 stop finished.
int QXSConvClosingState() noexcept;

// While running, takes kConvListDisplay and kConvHexDisplay as the display flags.
int QXSConvSetDisplay(int options) noexcept;

// Fills the status texts (size bytes each) after a start attempt.
int QXSConvStartMessages(const int attributes[2], char* text0, char* text1, int size, int result,
                         int startcode) noexcept;

// Rebuilds a link's status text when its attributes or state changed (flag 0x80:
// both). Returns bit 0 when text0 was rewritten, bit 1 when text1 was.
int QXSConvStatusText(int flags, const int attributes[2], char* text0, char* text1,
                      int size = kConvStatusTextSize) noexcept;

// Receive callback of both links; `cell` is the address of the link's index cell.
void QXSConvRelay(std::uint64_t cell, const qx::cdt* record) noexcept;

// Body of the auto-connect thread of an active HSMS link; returns 0.
int QXSConvAutoConnect(int link) noexcept;
// Body of the closing thread started by QXSConvStop; returns 0.
int QXSConvCloseLinks() noexcept;

// The single output routine: with flag 0x01 the format is expanded, otherwise
// printed as it stands; CR LF is appended unless the text ends in a line feed.
int QXSConvPrint(int flags, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

// One record on its pane: flags bits 0-1 the kind, 0x80 the pane. `header` is
// the 10-byte header in host order; `value` the body length or a negative
// status or error code. Returns 0.
int QXSConvTraceLine(int flags, int did, int sf, std::uint32_t xid, const void* header,
                     const void* body, int value) noexcept;

// Structure listing of a body: flags are TRCTTYPE's style bits, 0x400, the kind
// and the pane bit. Returns 0.
int QXSConvListMessage(int flags, const void* body, int length, const void* header) noexcept;

// Hexadecimal dump of header and body on pane `pane` (0 or 0x80). Returns 0.
int QXSConvHexMessage(int pane, const void* header, const void* body, int length) noexcept;

// The connection block of link 0 or 1 (null otherwise); for state readers and tests.
qx::acb* QXSConvLink(int link) noexcept;
// The settings file link 0 or 1 was started from ("" before a start or for
// another link).
const char* QXSConvIni(int link) noexcept;
