/*
 * Turns engine record result fields and typed results into the interface's public codes.
 */
#include "comm/api/result_map.h"

#include "comm/api/qxscomm.h"
#include "comm/commtrace/public_code.h"
#include "net/tcp/net_errno.h"

namespace qx {

int NormaliseResult(SysResult result) noexcept {
    return PublicResultCode(result);
}

SysResult ResultFromRecord(int rtn) noexcept {
    // A socket error number of the other platform's numbering.
    if (rtn <= -10000) {
        // For example, -10054 is looked up as foreign number 10054; a number the table does not
        // know keeps the raw code.
        const int err = NetErrnoFromForeign(-rtn);
        return err != 0 ? SysResult::Errno(err) : SysResult::Code(rtn);
    }
    return TypedByValue(rtn);
}

int NormaliseResult(int code) noexcept {
    return NormaliseResult(ResultFromRecord(code));
}

}  // namespace qx
