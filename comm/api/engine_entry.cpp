#include "comm/api/engine_entry.h"

#include <atomic>

namespace qx {
namespace {

// The one registration point the engine module (or a test) fills.
std::atomic<ControlThreadEntry> g_entry{nullptr};

}  // namespace

ControlThreadEntry SetControlThreadEntry(ControlThreadEntry entry) noexcept {
    return g_entry.exchange(entry);
}

ControlThreadEntry GetControlThreadEntry() noexcept {
    return g_entry.load();
}

}  // namespace qx
