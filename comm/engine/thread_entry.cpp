/*
 * Runs the engine on a control thread. Each start gets a fresh heap block that lives only as long
 * as its ContMain call. The overload without hooks passes default ones, and InstallControlEngine
 * registers that overload as the library's control-thread entry.
 */
#include <memory>
#include <new>

#include "comm/api/engine_entry.h"
#include "comm/engine/control_engine.h"
#include "util/base/result.h"

using namespace qx;

int QXSContThreadEntry(const EngineStart& start, const EngineHooks& hooks) noexcept {
    std::unique_ptr<acb> block;
    try {
        block = std::make_unique<acb>();
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return ContMain(*block, start.ini.c_str(), start.section.c_str(), start.acbu, start.qr,
                    start.qs, start.qc, start.fnctrc, start.fnctrcud, &hooks);
}

int QXSContThreadEntry(const EngineStart& start) noexcept {
    return QXSContThreadEntry(start, EngineHooks{});
}

namespace qx {

void InstallControlEngine() noexcept {
    // The typed pointer selects the one-argument overload.
    int (*entry)(const EngineStart&) noexcept = &QXSContThreadEntry;
    SetControlThreadEntry(entry);
}

}  // namespace qx
