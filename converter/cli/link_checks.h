// Checks of single settings that look at the system: whether an active
// link's HOST can be reached by name or address, whether a message
// definition file is there. Each gives one finding, or one with empty text.
#pragma once

#include <string>

#include "converter/cli/settings_check.h"

namespace qx::cli {

// HOST of an active link (`link` as "[HSMS]"): nothing for an address or a
// name that resolves; a warning for a name that does not resolve now; an
// error for a text that can be neither (such as 192.168.1.300).
SettingsFinding HostFinding(const std::string& host, const std::string& link);

// True when `text` is written as a host name may be: labels of letters,
// digits and '-', the last one not all digits (so no dotted number is a name).
bool CanBeHostName(const std::string& text);

// MDMSSG given for `link`: a warning when the file cannot be read.
SettingsFinding DefinitionFileFinding(const std::string& path, const std::string& link);

}  // namespace qx::cli
