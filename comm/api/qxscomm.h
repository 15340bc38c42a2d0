// The library interface as the tree uses it: the public calls
// (<brevonix/qxscomm.h>) and the few the converter and the tests use beyond them.
#pragma once

#include <brevonix/qxscomm.h>

namespace qx {

// Drops the link and every device to "not connected" without a report, as an
// auto-connect does when a repeated select fails; nothing when the in-process
// engine keeps the states (open mode kOpenInProcess on HSMS). Returns 1 when
// the states were dropped, 0 when they are the engine's, -22 for a null block.
int CommDropLinkStates(acb* a) noexcept;

// Time close waits for the engine's last answer (10 s unless changed); for tests.
void CommSetCloseLimit(acb& a, int ms) noexcept;

}  // namespace qx
