/*
 * Holds the control program name in a function-local static guarded by a mutex; ControlProgramName
 * returns a copy taken under the lock and QXSCommSetProgram replaces it.
 */
#include "comm/api/control_program.h"

#include <cstring>
#include <mutex>

#include "comm/api/qxscomm.h"
#include "util/base/result.h"

namespace qx {
namespace {

// The process-wide program name of the separate control mode.
struct ProgramName {
    std::mutex mu;
    std::string name = kDefaultControlProgram;
};

ProgramName& Program() {
    static ProgramName p;
    return p;
}

}  // namespace

std::string ControlProgramName() {
    ProgramName& p = Program();
    std::lock_guard lock(p.mu);
    return p.name;
}

}  // namespace qx

int QXSCommSetProgram(const char* name) noexcept {
    // A null, empty or longer-than-kControlProgramNameMax name is refused with kInvalid, and the
    // current name stays.
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > qx::kControlProgramNameMax) {
        return qx::kInvalid;
    }
    try {
        qx::ProgramName& p = qx::Program();
        std::lock_guard lock(p.mu);
        p.name = name;
        return qx::kOk;
    } catch (...) {
        return qx::kNoMemory;
    }
}
