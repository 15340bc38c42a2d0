// The library brings the in-process control engine with it: open mode 2
// (0x1002) starts it without the program installing it first.
#include "comm/engine/install_engine.h"

namespace {

[[maybe_unused]] const bool g_engine_installed = [] {
    qx::InstallControlEngine();
    return true;
}();

}  // namespace
