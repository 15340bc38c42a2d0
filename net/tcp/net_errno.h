// Socket error numbers that the protocol layers name, in this platform's
// numbering, and the one table that translates the other numbering.
#pragma once

#include <cerrno>

namespace qx {

enum NetErrno : int {
    kNetErrConnReset = ECONNRESET,  // 10054 elsewhere
    kNetErrAddrInUse = EADDRINUSE,  // 10048
    kNetErrConnRefused = ECONNREFUSED,
    kNetErrConnAborted = ECONNABORTED,
    kNetErrTimedOut = ETIMEDOUT,
    kNetErrNotConn = ENOTCONN,
};

// The errno for a socket error number of the other platform (10004 .. 11004),
// or 0 when the table does not know it.
int NetErrnoFromForeign(int code) noexcept;

// The other platform's number for an errno, or 0 when unknown.
int NetErrnoToForeign(int err) noexcept;

}  // namespace qx
