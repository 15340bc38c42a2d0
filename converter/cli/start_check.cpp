#include "converter/cli/start_check.h"

#include "converter/cli/line_probe.h"

namespace qx::cli {

StartCheck CheckBeforeStart(const std::string& ini, const std::string& secsSection,
                            const std::string& hsmsSection) {
    StartCheck check;
    check.findings = CheckSettings(ini, secsSection, hsmsSection);
    // Probed before the start: afterwards the converter's own listener holds the port.
    for (std::string& p : PortsInUse(ini, secsSection, hsmsSection)) {
        check.findings.push_back({Severity::kError, std::move(p)});
    }
    for (const SettingsFinding& f : check.findings) {
        if (f.severity == Severity::kError && !f.startFails) check.refuse = true;
    }
    return check;
}

}  // namespace qx::cli
