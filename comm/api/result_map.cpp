#include <cerrno>
#include <iterator>

#include "comm/api/qxscomm.h"
#include "net/tcp/net_errno.h"
#include "util/base/result.h"

namespace qx {
namespace {

struct Fold {
    int raw;
    int code;
};

// Raw results (negated errno, as the socket and system layers return them) and
// the interface's own codes they become.
constexpr Fold kFolds[] = {
    {-EHOSTUNREACH, kNoSendResult},  // host unreachable
    {-EHOSTDOWN, kNoSendResult},     // host down
    {-ECONNREFUSED, kNoSendResult},  // connection refused (socket)
    {-ETIMEDOUT, kNoSendResult},     // timed out
    {-ECONNRESET, -239},             // connection reset (socket)
    {-ECONNABORTED, -232},           // connection aborted (socket)
    {-ENETDOWN, -228},               // network down
    {-EADDRINUSE, -226},             // address in use
    {-EMFILE, kFull},                // too many open sockets
    {-ENFILE, kFull},
    {-ENOSPC, kFull},          // no space
    {-EACCES, kClosing},       // access denied
    {-EPROTO, -61},            // protocol error
    {kQueueEmpty, kNoRecord},  // no data
    {-40, -251},
};

}  // namespace

int NormaliseResult(int code) noexcept {
    if (code >= 0) return code;
    // A socket error number of the other platform's numbering.
    if (code <= -10000) {
        const int err = NetErrnoFromForeign(-code);
        if (err != 0) code = -err;
    }
    for (const Fold& f : kFolds) {
        if (f.raw == code) return f.code;
    }
    return code;
}

}  // namespace qx
