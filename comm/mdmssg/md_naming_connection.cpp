/*
 * Picks the second table set when request.tableSet is nonzero, else the first, and lets its Name
 * match the body; an absent set clears `naming` and returns kNotFound.
 */
#include "comm/mdmssg/md_naming_connection.h"

#include "util/base/result.h"

namespace qx {

int MdNameMessage(MdTableSet* first, MdTableSet* second, const MssgNameRequest& request,
                  MssgNaming& naming) noexcept {
    MdTableSet* set = request.tableSet != 0 ? second : first;
    if (set == nullptr) {
        naming.Clear();
        return kNotFound;
    }
    return set->Name(request.flags, request.body, request.sfKey, naming);
}

}  // namespace qx
