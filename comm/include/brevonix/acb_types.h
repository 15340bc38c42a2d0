// The few names of the connection block that a program using the library
// needs without its layout: the block and callback record as incomplete
// types, the link states, the open mode and option words and the callback
// signatures.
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

// QXSCommOpen mode word, kept in the block as `omode`.
inline constexpr int kOpenEngineElsewhere = 0x0001;
inline constexpr int kOpenEngineThread = 0x0002;
inline constexpr int kOpenEngineProgram = 0x0003;
inline constexpr int kOpenEngineMask = 0x0003;
inline constexpr int kOpenEngineOwnsStates = 0x1000;  // with kOpenEngineThread
inline constexpr int kOpenDefinitionFlag = 0x4000;
inline constexpr int kOpenParamsOnly = 0x8000;
// The in-process engine that keeps the link states itself (the converter's mode).
inline constexpr int kOpenInProcess = kOpenEngineThread | kOpenEngineOwnsStates;

// True when an open mode runs the engine in this process and lets it write the
// link and device states into the application's block.
constexpr bool EngineWritesAppStates(int omode) noexcept {
    return (omode & (kOpenEngineMask | kOpenEngineOwnsStates)) == kOpenInProcess;
}

// QXSCommSetOption bits, kept in the block as `acbuo`: statistics requests
// served by the engine.
inline constexpr int kOptionStatReset = 0x10;
inline constexpr int kOptionStatReport = 0x40;
inline constexpr int kOptionStatReportComma = 0x80;

// Application callbacks, each with the 64-bit user data given at open.
using RecvCallback = void (*)(std::uint64_t user, const cdt* record);
using SendCallback = void (*)(std::uint64_t user, const cdt* record);
// Trace callback handed to the control engine: one finished trace line.
using TraceCallback = void (*)(std::uint64_t user, const char* line);

}  // namespace qx
