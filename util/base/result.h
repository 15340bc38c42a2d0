// Result codes shared by every library: 0 or a positive count is success, a
// negative value is one of these codes (or a negated errno where a call says so).
#pragma once

namespace qx {

enum Result : int {
    kOk = 0,
    kFailed = -1,             // generic failure (no system error available)
    kNotFound = -2,           // not found or cannot open
    kTerminate = -4,          // terminate requested
    kOpenFailed = -5,         // device cannot be opened
    kTooLarge = -7,           // message too large
    kNotReady = -8,           // not selected / not ready, or checksum error
    kNotOpen = -9,            // object not open
    kNoMemory = -12,          // out of memory
    kClosing = -13,           // closing or break
    kNoTransaction = -14,     // reply without an open transaction
    kAlreadyOpen = -16,       // already open
    kUnknownDevice = -19,     // device id not configured
    kInvalid = -22,           // invalid argument or unknown request
    kFull = -28,              // table or queue full
    kWrongState = -42,        // wrong state
    kPeerClosed = -108,       // peer closed the connection
    kQueueEmpty = -120,       // queue empty
    kTimeLimit = -138,        // time limit reached
    kNoSendResult = -238,     // no send result within T3
    kMdItemFull = -941,       // definition item table full (MDMXITEM)
    kMdMessageFull = -942,    // definition message table full (MDMXMSSG)
    kMdMessageItemFull = -943,  // definition message-item table full (MDMXMITEM)
    kMdPoolFull = -944,       // definition value pool full (MDMXPOOL)
    kNoRecord = -951,         // no record
    kConnectFailed = -961,    // connect failed
    kIllegalBlock = -980,     // illegal block number
    kT1Timeout = -981,        // -981 .. -988: timeouts T1 .. T8
    kT2Timeout = -982,
    kT3Timeout = -983,
    kT4Timeout = -984,
    kT5Timeout = -985,
    kT6Timeout = -986,
    kT7Timeout = -987,
    kT8Timeout = -988,
    kRetryOver = -989,        // retry count exceeded
    kPollTimeout = -990,      // poll timeout or TORECV expired
};

// Short English name of a result code ("T3 timeout", ...); "error" for codes
// not in the table. Never returns null.
const char* ResultName(int code) noexcept;

// Timeout code for protocol timer n (1..8).
constexpr int TimeoutCode(int n) noexcept { return -980 - n; }

}  // namespace qx
