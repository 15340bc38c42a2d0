// The two definition-file syntaxes. Each reads the whole file into the tables and
// returns 0, or -941 .. -944 when a table fills up; lines that do not fit the
// syntax are skipped.
#pragma once

#include "comm/mdmssg/md_source.h"
#include "comm/mdmssg/md_tables.h"

namespace qx {

[[nodiscard]] int MdReadSml(MdSourceFile& file, MdTables& tables);
[[nodiscard]] int MdReadCsv(MdSourceFile& file, MdTables& tables);

}  // namespace qx
