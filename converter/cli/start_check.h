// The check made before every start, by brevonix-cli and the desktop program
// alike: the findings of --check, and the ports of passive links that
// another program holds. An error that would leave a link unable to open or
// reach its peer stops the start.
#pragma once

#include <string>
#include <vector>

#include "converter/cli/settings_check.h"

namespace qx::cli {

struct StartCheck {
    std::vector<SettingsFinding> findings;  // warnings and errors in order
    // Start without these settings: an error the converter's own start would
    // not catch (it would run, looking healthy, with a link that cannot work).
    bool refuse = false;
};

// Empty ini: the converter's default file; empty sections: SECS and HSMS.
StartCheck CheckBeforeStart(const std::string& ini, const std::string& secsSection,
                            const std::string& hsmsSection);

}  // namespace qx::cli
