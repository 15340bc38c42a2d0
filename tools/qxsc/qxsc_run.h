// The whole run of qxsc after its command line: checks, the engine's lock,
// the engine itself until it is told to end.
#pragma once

#include <cstdio>

#include "tools/qxsc/qxsc_args.h"

namespace qx::qxsc {

// Returns the exit status: 0 after a requested end, 1 when the engine could
// not run (one line on err says why and what to do).
int Run(const Args& args, const char* program, std::FILE* err);

}  // namespace qx::qxsc
