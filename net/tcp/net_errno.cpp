/*
 * Translates between the other platform's socket error numbers and errno values by a linear scan
 * of one fixed table, in both directions.
 */
#include "net/tcp/net_errno.h"

namespace qx {
namespace {

struct ErrnoPair {
    int foreign;
    int local;
};

// Socket error numbers of the other platform and their errno equivalents.
constexpr ErrnoPair kErrnoTable[] = {
    {10004, EINTR},        {10009, EBADF},        {10013, EACCES},          {10014, EFAULT},
    {10022, EINVAL},       {10024, EMFILE},       {10035, EWOULDBLOCK},     {10036, EINPROGRESS},
    {10037, EALREADY},     {10038, ENOTSOCK},     {10039, EDESTADDRREQ},    {10040, EMSGSIZE},
    {10041, EPROTOTYPE},   {10042, ENOPROTOOPT},  {10043, EPROTONOSUPPORT}, {10045, EOPNOTSUPP},
    {10047, EAFNOSUPPORT}, {10048, EADDRINUSE},   {10049, EADDRNOTAVAIL},   {10050, ENETDOWN},
    {10051, ENETUNREACH},  {10052, ENETRESET},    {10053, ECONNABORTED},    {10054, ECONNRESET},
    {10055, ENOBUFS},      {10056, EISCONN},      {10057, ENOTCONN},        {10058, ESHUTDOWN},
    {10060, ETIMEDOUT},    {10061, ECONNREFUSED}, {10064, EHOSTDOWN},       {10065, EHOSTUNREACH},
};

}  // namespace

int NetErrnoFromForeign(int code) noexcept {
    for (const auto& e : kErrnoTable) {
        // The table contains no 0 on either side, so a return of 0 can only mean that no entry
        // matched.
        if (e.foreign == code) return e.local;
    }
    return 0;
}

int NetErrnoToForeign(int err) noexcept {
    for (const auto& e : kErrnoTable) {
        // Reverse look-up; for example, ECONNRESET gives 10054. When two entries share an errno,
        // the first one's number is returned.
        if (e.local == err) return e.foreign;
    }
    return 0;
}

}  // namespace qx
