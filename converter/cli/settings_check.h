// brevonix-cli --check: reads the settings as the converter would and tells
// what it found: the effective value of every key of both links with where
// it came from, and the warnings and errors a user can act on.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qx::cli {

enum class Severity { kNote, kWarning, kError };

struct SettingsFinding {
    Severity severity = Severity::kNote;
    std::string text;  // one sentence with the object (file, section, key) and what to do
    // An error the converter's own start fails on, with its start code and
    // text (missing file or section, empty DEVID, a link of the wrong kind).
    bool startFails = false;
};

// The findings for the converter's two links (empty ini: the converter's
// default file; empty sections: "SECS" and "HSMS"), in file, link and key order.
std::vector<SettingsFinding> CheckSettings(const std::string& iniPath,
                                           const std::string& secsSection,
                                           const std::string& hsmsSection);

// Prints the settings file used, the effective value and origin of every key
// of both links, then the findings. Returns the exit code: 0 when the
// converter would start with these settings, 1 when an error was found.
int PrintSettingsCheck(const std::string& iniPath, const std::string& secsSection,
                       const std::string& hsmsSection, std::ostream& out);

// "warning: ..." / "error: ..." / "note: ..." as printed.
std::string FindingLine(const SettingsFinding& finding);

}  // namespace qx::cli
