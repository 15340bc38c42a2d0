#include "comm/commtrace/public_code.h"

#include <cerrno>
#include <iterator>

#include "util/base/result.h"

namespace qx {
namespace {

struct Fold {
    int from;
    int code;
};

// System errors (errno) and the codes they become.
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

// Library codes that are reported under another code.
constexpr Fold kCodeFolds[] = {
    {kQueueEmpty, kNoRecord},  // no data
    {-40, -251},
};

const Fold* Find(const Fold* first, const Fold* last, int from) noexcept {
    for (const Fold* f = first; f != last; ++f) {
        if (f->from == from) return f;
    }
    return nullptr;
}

}  // namespace

int PublicResultCode(SysResult result) noexcept {
    if (result.is_errno()) {
        const int err = result.sys_errno();
        const Fold* f = Find(std::begin(kErrnoFolds), std::end(kErrnoFolds), err);
        return f != nullptr ? f->code : -err;
    }
    const int code = result.Negated();
    if (code >= 0) return code;
    const Fold* f = Find(std::begin(kCodeFolds), std::end(kCodeFolds), code);
    return f != nullptr ? f->code : code;
}

SysResult TypedByValue(int code) noexcept {
    if (code >= 0) return SysResult::Count(code);
    if (Find(std::begin(kCodeFolds), std::end(kCodeFolds), code) != nullptr) {
        return SysResult::Code(code);
    }
    return SysResult::Errno(-code);
}

int PublicResultCode(int code) noexcept {
    return PublicResultCode(TypedByValue(code));
}

}  // namespace qx
