// The one engine call a program using the in-process mode makes itself.
#pragma once

namespace qx {

// Installs QXSContThreadEntry as the control thread the library's open call
// starts in the in-process mode.
void InstallControlEngine() noexcept;

}  // namespace qx
