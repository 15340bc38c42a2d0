// The per-device view an auto-connect keeps in a link (`devud`): the state it
// last saw of each configured device slot. The application allocates it; the
// library zeroes every entry when the link state is set to 0, so a device is
// then seen as coming from "not connected".
#pragma once

#include "comm/block/acb_types.h"

// Gives `a` a zeroed view of `slots` entries, or none for 0. Returns 0, -12
// without memory, -22 for a null block or a negative count. Not while another
// thread uses the view.
int QXSCommSetDevViews(qx::acb* a, int slots) noexcept;

// Stores `state` (0 .. 255) in entry `index` and returns the value it held.
// Returns -19 when there is no such entry, -22 for a null block.
int QXSCommSwapDevView(qx::acb* a, int index, int state) noexcept;
