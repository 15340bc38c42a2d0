/*
 * Keeps the single control-thread entry in an atomic pointer, so installing and reading it from
 * different threads needs no lock, and formats an engine start record as one trace line.
 */
#include "comm/api/engine_entry.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

namespace qx {
namespace {

// The one registration point the engine module (or a test) fills.
std::atomic<ControlThreadEntry> g_entry{nullptr};

}  // namespace

std::string EngineStartText(const EngineStart& start) {
    const auto hex = [](std::uint64_t v) {
        char buf[20];
        // Sixteen hex digits plus the terminator fit the 20-byte buffer.
        std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
        return std::string(buf);
    };
    const auto address = [&hex](const void* p) {
        return hex(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)));
    };
    return start.ini + "," + start.section + "," + address(start.acbu) + "," + address(start.qr) +
           "," + address(start.qs) + "," + address(start.qc) + "," +
           hex(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(start.fnctrc))) + "," +
           hex(start.fnctrcud);
}

ControlThreadEntry SetControlThreadEntry(ControlThreadEntry entry) noexcept {
    // The previous entry comes back from the same atomic step that installs the new one.
    return g_entry.exchange(entry);
}

ControlThreadEntry GetControlThreadEntry() noexcept {
    return g_entry.load();
}

}  // namespace qx
