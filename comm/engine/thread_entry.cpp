#include <memory>
#include <new>

#include "comm/api/engine_entry.h"
#include "comm/engine/control_engine.h"
#include "util/base/result.h"

using namespace qx;

int QXSContThreadEntry(const char* arg, const EngineHooks& hooks) noexcept {
    ControlArgs args;
    if (const int rc = ParseControlArgs(arg, args); rc < 0) return rc;
    std::unique_ptr<acb> block;
    try {
        block = std::make_unique<acb>();
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return ContMain(*block, args.ini.c_str(), args.section.c_str(), args.acbu, args.qr, args.qs,
                    args.qc, args.fnctrc, args.fnctrcud, &hooks);
}

int QXSContThreadEntry(const char* arg) noexcept {
    return QXSContThreadEntry(arg, EngineHooks{});
}

namespace qx {

void InstallControlEngine() noexcept {
    int (*entry)(const char*) noexcept = &QXSContThreadEntry;
    SetControlThreadEntry(entry);
}

}  // namespace qx
