// The few names of the connection block that a program using the library
// needs without its layout: the block and callback record as incomplete
// types, the link states and the callback signatures.
#pragma once

#include <cstdint>

namespace qx {

struct acb;  // connection control block (comm/block/acb.h)
struct cdt;  // record handed to the application's callbacks (comm/api/qxscomm.h)

// Link and device states, in `xstat` and in every `devst` entry.
enum LinkState : int {
    kNotConnected = 0,
    kConnected = 1,
    kSelecting = 2,
    kSelected = 3,  // SECS-I: ready
    kDeselecting = 4,
};

// Application callbacks, each with the 64-bit user data given at open.
using RecvCallback = void (*)(std::uint64_t user, const cdt* record);
using SendCallback = void (*)(std::uint64_t user, const cdt* record);
// Trace callback handed to the control engine: one finished trace line.
using TraceCallback = void (*)(std::uint64_t user, const char* line);

}  // namespace qx
