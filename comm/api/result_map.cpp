#include "comm/api/result_map.h"

#include <cerrno>
#include <iterator>

#include "comm/api/qxscomm.h"
#include "net/tcp/net_errno.h"
#include "util/base/result.h"

namespace qx {
namespace {

struct Fold {
    int from;
    int code;
};

// System errors (errno) and the interface's own codes they become.
constexpr Fold kErrnoFolds[] = {
    {EHOSTUNREACH, kNoSendResult},  // host unreachable
    {EHOSTDOWN, kNoSendResult},     // host down
    {ECONNREFUSED, kNoSendResult},  // connection refused (socket)
    {ETIMEDOUT, kNoSendResult},     // timed out
    {ECONNRESET, -239},             // connection reset (socket)
    {ECONNABORTED, -232},           // connection aborted (socket)
    {ENETDOWN, -228},               // network down
    {EADDRINUSE, -226},             // address in use
    {EMFILE, kFull},                // too many open sockets
    {ENFILE, kFull},
    {ENOSPC, kFull},     // no space
    {EACCES, kClosing},  // access denied
    {EPROTO, -61},       // protocol error
};

// Library codes that the interface reports under another code.
constexpr Fold kCodeFolds[] = {
    {kQueueEmpty, kNoRecord},  // no data
    {-40, -251},
};

int FoldBy(const Fold* first, const Fold* last, int from, int otherwise) noexcept {
    for (const Fold* f = first; f != last; ++f) {
        if (f->from == from) return f->code;
    }
    return otherwise;
}

}  // namespace

int NormaliseResult(SysResult result) noexcept {
    if (result.is_errno()) {
        const int err = result.sys_errno();
        return FoldBy(std::begin(kErrnoFolds), std::end(kErrnoFolds), err, -err);
    }
    const int code = result.Negated();
    if (code >= 0) return code;
    return FoldBy(std::begin(kCodeFolds), std::end(kCodeFolds), code, code);
}

SysResult ResultFromRecord(int rtn) noexcept {
    if (rtn >= 0) return SysResult::Count(rtn);
    for (const Fold& f : kCodeFolds) {
        if (f.from == rtn) return SysResult::Code(rtn);
    }
    // A socket error number of the other platform's numbering.
    if (rtn <= -10000) {
        const int err = NetErrnoFromForeign(-rtn);
        return err != 0 ? SysResult::Errno(err) : SysResult::Code(rtn);
    }
    return SysResult::Errno(-rtn);
}

int NormaliseResult(int code) noexcept {
    return NormaliseResult(ResultFromRecord(code));
}

}  // namespace qx
