#include "comm/commtrace/public_code.h"

#include <cerrno>

namespace qx {
namespace {

struct Folding {
    int raw;
    int folded;
};

// Raw results are negated errno values; the first matching row wins.
constexpr Folding kFoldings[] = {
    {-EHOSTUNREACH, -238}, {-EHOSTDOWN, -238},    {-ECONNREFUSED, -238}, {-ETIMEDOUT, -238},
    {-ECONNRESET, -239},   {-ECONNABORTED, -232}, {-ENETDOWN, -228},     {-EADDRINUSE, -226},
    {-EMFILE, -28},        {-ENOSPC, -28},        {-EACCES, -13},        {-EPROTO, -61},
    {-120, -951},          {-40, -251},
};

}  // namespace

int PublicResultCode(int code) noexcept {
    for (const Folding& f : kFoldings) {
        if (f.raw == code) return f.folded;
    }
    return code;
}

}  // namespace qx
