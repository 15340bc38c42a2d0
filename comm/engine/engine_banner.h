// The texts that head and end the engine's trace files.
#pragma once

#include <string>

namespace qx {

// "RE-Daruduv [QXS:<version>(<bits>bit) DATE:<date> by <tool>] .. [<build date> <time>]"
[[nodiscard]] std::string EngineBanner();
// "RE-Daruduv SECS/HSMS Communication library [...] .. [...] Start"
[[nodiscard]] std::string EngineStartLine();
// "RE-Daruduv SECS/HSMS Communication library [...] Stop"
[[nodiscard]] std::string EngineStopLine();

}  // namespace qx
