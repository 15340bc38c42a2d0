// Message definitions of the application side and the INI change check that
// re-reads the changeable parameters while the block is in use.
#pragma once

#include "comm/block/acb.h"

namespace qx {

// Loads MDMSSG into the block's definition set when TRCTTYPE bit 0x80 asks
// for it and none is loaded. `open_mode` bit 0x4000 is passed to the loader.
// Returns 0 or the loader's code (traced; the block stays usable).
int LoadDefinitions(acb& a, int open_mode) noexcept;
void UnloadDefinitions(acb& a) noexcept;

// Modification time of the block's INI file in seconds; 0 when it cannot be read.
long long IniModTime(const acb& a) noexcept;

// Every INTER3 seconds: when the INI file changed, re-reads the changeable
// parameters, reapplies the user trace settings and retries the definitions.
void RefreshParams(acb& a) noexcept;

}  // namespace qx
