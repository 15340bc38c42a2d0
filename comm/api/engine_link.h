// The application's side of a control engine in another process (open modes
// 1 and 3): starting the program, the engine's first answer with the link
// states, watching that the engine lives, and reaping the program at close.
#pragma once

#include "comm/api/app_side.h"

namespace qx {

// Longest wait of open for the engine's first answer.
inline constexpr int kEngineAnswerMs = 10000;
// How soon the application notices an engine that is gone.
inline constexpr int kEngineWatchStepMs = 200;

// Mode 3: starts the control program (the name set by QXSCommSetProgram: a
// path as it is, a bare name from the library's program directory, else from
// PATH) without waiting for it. Returns 0 or the negated system error.
int StartControlProgram(acb& a, CommAppSide& side, const char* ini, const char* section);

// Asks the engine for the link and device states and takes them over; the
// request is repeated until answered, since an engine that is still opening
// drops what it finds queued. Returns 0, -2 when the started program ended
// first, -138 when no answer came within limit_ms.
int AwaitEngineAnswer(acb& a, CommAppSide& side, int limit_ms);

// Watches the engine's lock from a thread: once the engine is gone the link
// state drops to 0, a not-connected notification (req 99, rtn -9) goes to the
// receive queue and waiting sends end with -13.
int StartEngineWatch(acb& a, CommAppSide& side);
void StopEngineWatch(CommAppSide& side) noexcept;

// Mode 3 at close: waits up to limit_ms for the program to end, then kills
// it; the child is always reaped.
void ReapControlProgram(acb& a, CommAppSide& side, int limit_ms) noexcept;

}  // namespace qx
