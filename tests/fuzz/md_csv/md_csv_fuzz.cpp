// Loads a message definition file in the CSV form, then dumps it and matches
// fixed bodies against every message it defines.
#include <cstdint>

#include "comm/mdmssg/md_table_set.h"
#include "tests/fuzz/support/definition_load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qx::fuzz::RunDefinitionLoad(data, size, qx::kMdSyntaxCsv);
    return 0;
}
