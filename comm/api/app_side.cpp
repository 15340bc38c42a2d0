/*
 * Names messages for the item codec through the block's definitions, makes a block's application
 * side on first use, and writes fault records to the user trace.
 */
#include "comm/api/app_side.h"

#include <cerrno>
#include <new>

#include "comm/mdmssg/md_naming_connection.h"

namespace qx {

int AcbMssgConnection::NameMessage(const MssgNameRequest& request, MssgNaming& naming) noexcept {
    return MdNameMessage(&defs_, nullptr, request, naming);
}

CommAppSide* AppSide(acb& a) noexcept {
    // A failed allocation leaves a.app empty, so a later call tries again.
    if (!a.app) {
        try {
            a.app = std::make_shared<CommAppSide>(a);
        } catch (...) {
            return nullptr;
        }
    }
    return a.app.get();
}

void TraceFault(acb& a, const char* what, int result) noexcept {
    const int err = errno;
    QXS_UTRACE(a, 1, "DB", "[ERROR] %s (%d,%d) on %d,%d,%d", what, result, err, Step(a.xeps0),
               Step(a.xeps1), Step(a.xeps2));
}

}  // namespace qx
