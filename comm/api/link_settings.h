// A link's settings as the tree reads them: the public readers
// (<brevonix/link_settings.h>) and the shared reading the relay's path uses.
#pragma once

#include <memory>

#include <brevonix/link_settings.h>

// The re-readable settings `a` uses now, shared rather than copied: a later
// reload publishes a new set and leaves this one as it is. Take it once per
// operation. Returns 0, -22 for a null argument. Made for the relay's path, it
// takes no lock against a close or reset of `a`: call it from the block's own
// callbacks or from threads that are done before the block is closed; any
// other thread reads the settings with QXSCommGetSettings.
int QXSCommGetCurrentSettings(const qx::acb* a,
                              std::shared_ptr<const qx::AcbSettings>* out) noexcept;
