// Loads a message definition file in the SML-like form, then dumps it and
// matches fixed bodies against every message it defines.
#include <cstdint>

#include "tests/fuzz/support/definition_load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qx::fuzz::RunDefinitionLoad(data, size, 0);
    return 0;
}
