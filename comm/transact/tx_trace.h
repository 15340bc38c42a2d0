// Process-trace lines of the transaction table. Internal to the module; the
// caller holds the process lock.
#pragma once

#include "comm/block/acb.h"

namespace qx {

// The entry line written on add ("Add   ") and delete ("Delete").
void TraceTxEntry(acb& a, const char* label, int index, const TxEntry& e, const char* category);
// One line per entry in use, headed by `title` ("Add   " or "Delete").
void TraceTxTable(acb& a, const char* title);
// Short name of an entry's message: "S%dF%d", or the SType of a control one.
void TxEntryName(const acb& a, const SecsHeader& h, char* out, std::size_t size);

}  // namespace qx
