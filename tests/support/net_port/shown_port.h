// Test support: the port a program under test listens on, read from what it
// shows. A passive link given PORT 0 listens on a port the system chooses and
// names it in its status text ("Passive(N)" for HSMS, "(:N)" for SECS-I over
// TCP), which the console program prints on its STATUS lines and the desktop
// program shows in its status bar.
#pragma once

#include <optional>
#include <string_view>

namespace qx::test {

// The listening port named in one link's status text; 0 when the text names
// none yet ("Passive(0)" before the link listens) or is of another kind.
int ShownListenPort(std::string_view linkText);

struct ListenPorts {
    int secs = 0;
    int hsms = 0;
};

// The ports of the last "STATUS| <SECS-I text> | <HSMS text>" line of the
// console program's output, once both are known.
std::optional<ListenPorts> StatusLinePorts(std::string_view output);

// The ports named in the desktop program's status texts as its test snapshot
// writes them (status.txt: the SECS-I text on the first line, the HSMS text on
// the second); a port not named yet is 0.
ListenPorts StatusTextPorts(std::string_view statusTexts);

}  // namespace qx::test
