// Looks at what a link needs from the system before the converter starts and
// when its line reports an error, and says in words what is wrong: a serial
// device that cannot be opened, a listening port another program holds.
#pragma once

#include <string>
#include <vector>

namespace qx::cli {

// Empty when the serial device opens; else "cannot open DEV: REASON (what to do)".
std::string SerialDeviceProblem(const std::string& device);

// Empty when the port can be listened on; else "port N is in use by another
// program (...)". The probe binds with address reuse, so only a listener
// counts, not connections of an earlier run that are still closing.
std::string ListenPortProblem(int port, bool ipv6);

// Loads both links from the settings (empty ini: the converter's default
// file; empty sections: SECS and HSMS) and probes the port of each passive TCP
// link: one text per port another program listens on. Links that do not load
// are left out (the start says why).
std::vector<std::string> PortsInUse(const std::string& ini, const std::string& secsSection,
                                    const std::string& hsmsSection);

}  // namespace qx::cli
