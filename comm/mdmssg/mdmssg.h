// Entry points of the message definitions: load and unload a table set, dump it,
// and find the definition that a message fits. None throws.
#pragma once

#include <cstdio>

#include "comm/mdmssg/md_table_set.h"

// Loads file (the connection's MDMSSG when null or empty) into set. flags: bits 0-1
// the syntax when the extension does not tell (2 CSV), kMdCreateLock. Returns 0, -22
// for a null set or connection, or a result of MdTableSet::Load.
[[nodiscard]] int QXSMDMssgLoad(qx::MdTableSet* set, int flags, const qx::MdConnectionInfo* conn,
                                const char* file) noexcept;
// Frees the tables; 0, or -22 for a null set.
int QXSMDMssgUnload(qx::MdTableSet* set) noexcept;
// Writes the dump to out. 0, -22 for null arguments, -9 when the set is not loaded.
int QXSMDMssgDump(const qx::MdTableSet* set, int mode, std::FILE* out) noexcept;
// Finds the definition of a message (sf = stream * 256 + function, W-bit ignored;
// direction in flag bits 12-13) and writes its name to name (size bytes, empty when
// none fits). Returns the index (+ 0x8000 for a W message) or a negative code.
[[nodiscard]] int QXSMDMssgFind(qx::MdTableSet* set, int flags, int sf, const void* body,
                                int length, char* name, int size) noexcept;
