// Requests this side originates with a transaction entry (Select.req,
// Deselect.req, Linktest.req). Internal to the module.
#pragma once

#include "comm/block/acb.h"
#include "comm/mssg/secs_header.h"

namespace qx {

// Session id of Select.req and Deselect.req: the request's device id with
// SECSMODE 0x400 or 0x8000, else 0xFFFF.
[[nodiscard]] std::uint16_t RequestSession(const acb& a, const SecsHeader& request) noexcept;

// Builds the request with new system bytes (source SRCID1) and enters it in
// the transaction table; a full table leaves it without entry.
[[nodiscard]] SecsHeader EnterRequest(acb& a, std::uint16_t session, int stype) noexcept;

// Removes the entry of a request whose write failed.
void DropRequest(acb& a, const SecsHeader& head) noexcept;

}  // namespace qx
