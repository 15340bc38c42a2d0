// Seam between the library interface and the control engine it starts. The
// engine runs on its own thread (open mode 2) from one argument line:
//   "<ini>,<section>,<acbu>,<receive queue>,<send queue>,<send-result queue>,<trace callback>,<user
//   data>"
// the last six as 16 hexadecimal digits (addresses of the application's block
// and of its three QueueObjects, which the engine uses in place). The ini path
// may itself hold commas: parse the six hexadecimal fields from the right.
#pragma once

namespace qx {

// Runs the control engine for one connection; returns the engine's result.
using ControlThreadEntry = int (*)(const char* arg);

// Installs the entry that open mode 2 starts; returns the one it replaces.
// Without an entry, open mode 2 fails with -2.
ControlThreadEntry SetControlThreadEntry(ControlThreadEntry entry) noexcept;
ControlThreadEntry GetControlThreadEntry() noexcept;

}  // namespace qx
