// Seam between the library interface and the control engine it starts. In
// open mode 2 the engine runs on a thread of this process and gets a typed
// start record: the INI file and section, the application's block and its
// three queue objects (which the engine uses in place), and the trace callback.
#pragma once

#include <cstdint>
#include <string>

#include "comm/block/acb_types.h"

namespace qx {

struct QueueObject;

struct EngineStart {
    std::string ini;
    std::string section;
    acb* acbu = nullptr;
    QueueObject* qr = nullptr;  // receive queue
    QueueObject* qs = nullptr;  // send queue
    QueueObject* qc = nullptr;  // send-result queue
    TraceCallback fnctrc = nullptr;
    std::uint64_t fnctrcud = 0;
};

// The record as one line for the open's user trace:
// "<ini>,<section>,<acbu>,<qr>,<qs>,<qc>,<trace callback>,<user data>", the
// last six as 16 hexadecimal digits. Only ever printed, never read back.
std::string EngineStartText(const EngineStart& start);

// Runs the control engine for one connection; returns the engine's result.
// The record stays valid until the function returns.
using ControlThreadEntry = int (*)(const EngineStart& start);

// Installs the entry that open mode 2 starts; returns the one it replaces.
// Without an entry, open mode 2 fails with -2.
ControlThreadEntry SetControlThreadEntry(ControlThreadEntry entry) noexcept;
ControlThreadEntry GetControlThreadEntry() noexcept;

}  // namespace qx
