/*
 * Default naming clears the naming and reports not found for every request.
 */
#include "comm/mssg/mssg_connection.h"

#include "util/base/result.h"

namespace qx {

int MssgConnection::NameMessage(const MssgNameRequest& /*request*/, MssgNaming& naming) noexcept {
    naming.Clear();
    return kNotFound;
}

}  // namespace qx
