/*
 * Checks a settings file the way the converter will read it and collects findings. Checker.Run
 * scans the file's sections and warns about repeated or misspelt section names. It loads the two
 * links with QXSCommLoadSettings, replays the entries of DEFAULT, SECSCOMMON and the link's own
 * section in that order to record each key's origin and flag unknown keys and non-numbers, then
 * checks each loaded link's values and compares the two links. CheckSettings returns the findings.
 * PrintSettingsCheck also prints every key with its origin and counts errors for its exit code.
 */
#include "converter/cli/settings_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "comm/api/link_settings.h"
#include "comm/block/modes.h"
#include "comm/params/param_keys.h"
#include "comm/secs1/secs1_limits.h"
#include "converter/cli/line_probe.h"
#include "converter/cli/link_checks.h"
#include "converter/cli/settings_scan.h"
#include "converter/core/default_ini.h"
#include "util/base/text.h"

namespace qx::cli {
namespace {

// These sections are read before a link's own section, in this order, so a key set in the link's
// section has that section as its origin.
constexpr std::array<const char*, 2> kCommonSections = {"DEFAULT", "SECSCOMMON"};
// SSPEED must equal one of these exactly; 14400, for example, gets a warning.
constexpr std::array<int, 12> kSerialSpeeds = {300,   600,   1200,  2400,   4800,   9600,
                                               19200, 38400, 57600, 115200, 230400, 460800};

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// True when the whole text is one number of the settings syntax; a text the
// reader only partly takes ("5OOO", "10s") is not.
bool IsWholeNumber(std::string_view text) {
    // "0x1F" loses its prefix and "1F" is all hex digits, so it is true; "10s" fails on 's', and
    // "5OOO" fails on 'O'. A lone "-" leaves empty text and is false.
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    // "0x" alone has size 2 and keeps its 'x', so it fails the digit test below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    } else if (text.size() > 1 && (text[0] == 'x' || text[0] == 'X')) {
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// One link as the converter reads it: its section, the loaded parameters and
// the origin of every key.
struct Link {
    std::string section;  // as given
    const char* role;     // "SECS-I" or "HSMS"
    // present is true only after the section is found and loaded. Link checks, the comparison and
    // printing skip a link that is not present; params is set whenever present is true.
    bool present = false;
    std::unique_ptr<LinkSettings> params;
    // DEVID origins accumulate, such as "[DEFAULT]+[SECS]"; every other key keeps only the last
    // section that set it.
    std::map<std::string, std::string> origin;  // key -> "[SECTION]"
};

class Checker {
  public:
    Checker(std::string ini, const std::string& secs, const std::string& hsms)
        : ini_(std::move(ini)) {
        // links_[0] is always the SECS-I link and links_[1] the HSMS link. Option hints, role
        // checks and the reporting of common sections depend on this index.
        links_[0].section = secs.empty() ? "SECS" : secs;
        links_[0].role = "SECS-I";
        links_[1].section = hsms.empty() ? "HSMS" : hsms;
        links_[1].role = "HSMS";
    }

    void Run() {
        const auto scanned = ScanIniFile(ini_);
        if (!scanned) {
            // errno is captured before the message is built, because string work may change it.
            const int err = errno;
            StartError("cannot open the settings file " + ini_ + ": " + std::strerror(err) +
                  " (pass one with +i FILE; examples are in /usr/share/brevonix/examples)");
            return;
        }
        sections_ = *scanned;
        CheckSectionNames();
        // links_[0] is loaded first, so when link 1's entries are replayed, CheckEntry already
        // knows whether link 0 reported the common sections.
        for (Link& link : links_) LoadLink(link);
        for (Link& link : links_) {
            if (link.present) CheckLink(link);
        }
        // The comparison needs the parameters of both links, so it runs only when both loaded.
        if (links_[0].present && links_[1].present) CheckBetweenLinks();
    }

    const std::string& ini() const { return ini_; }
    const std::array<Link, 2>& links() const { return links_; }
    std::vector<SettingsFinding>& findings() { return findings_; }

  private:
    // startFails marks errors that the converter's own start reports too.
    void Add(Severity s, std::string text, bool startFails = false) {
        findings_.push_back({s, std::move(text), startFails});
    }
    void Error(std::string text) { Add(Severity::kError, std::move(text)); }
    // Findings from HostFinding and DefinitionFileFinding come with empty text when nothing is
    // wrong, and are dropped.
    void Add(SettingsFinding f) {
        if (!f.text.empty()) findings_.push_back(std::move(f));
    }
    // An error the converter's own start reports with a code as well.
    void StartError(std::string text) { Add(Severity::kError, std::move(text), true); }
    void Warn(std::string text) { Add(Severity::kWarning, std::move(text)); }

    std::string Where(const std::string& section) const { return "[" + section + "] of " + ini_; }

    // The four section names the converter reads; the link names are upper-cased before they are
    // compared with the scanned section names.
    std::vector<std::string> ReadNames() const {
        return {"DEFAULT", "SECSCOMMON", Upper(links_[0].section), Upper(links_[1].section)};
    }

    void CheckSectionNames() {
        const std::vector<std::string> read = ReadNames();
        std::vector<std::string> seen;
        for (const IniSection& s : sections_) {
            const bool wanted = std::find(read.begin(), read.end(), s.name) != read.end();
            // Only the first occurrence of a name goes into seen. A later one is warned about only
            // when it is a section the converter reads.
            if (std::find(seen.begin(), seen.end(), s.name) != seen.end()) {
                if (wanted) {
                    Warn("section [" + s.name + "] appears again at line " +
                         std::to_string(s.line) + " of " + ini_ +
                         "; only the first one is read (merge them)");
                }
                continue;
            }
            seen.push_back(s.name);
            if (wanted) continue;
            // An unread section whose name is close to a read one is reported as a likely
            // misspelling; other unread sections are left alone.
            const std::string close = CloseName(s.name, read);
            if (!close.empty()) {
                Warn("section [" + s.name + "] at line " + std::to_string(s.line) + " of " + ini_ +
                     " is not read; did you mean [" + close + "]?");
            }
        }
    }

    void LoadLink(Link& link) {
        const IniSection* own = FindSection(sections_, link.section);
        if (own == nullptr) {
            std::vector<std::string> names;
            for (const IniSection& s : sections_) names.push_back(s.name);
            const std::string close = CloseName(link.section, names);
            // When the section is missing, any existing section with a close name is suggested;
            // otherwise the hint names the option for this link, +s for SECS and +h for HSMS.
            StartError("section [" + link.section + "] not found in " + ini_ +
                  (close.empty() ? std::string(" (add it, or name another with ") +
                                       (&link == &links_[0] ? "+s" : "+h") + ")"
                                 : " (the file has [" + close + "]: correct the name)"));
            return;
        }
        link.present = true;
        link.params = std::make_unique<LinkSettings>();
        // QXSCommLoadSettings supplies the values that are checked. The scanned entries serve only
        // for origins, unknown keys and number syntax.
        if (const int rc =
                QXSCommLoadSettings(ini_.c_str(), link.section.c_str(), link.params.get());
            rc < 0) {
            StartError("cannot load section [" + link.section + "] of " + ini_ + " (" +
                  std::to_string(rc) + ")");
            link.present = false;
            return;
        }
        // The replay order matches how the sections layer, so each origin ends with the section
        // that last set the key.
        std::vector<const IniSection*> order;
        for (const char* name : kCommonSections) {
            if (const IniSection* s = FindSection(sections_, name)) order.push_back(s);
        }
        order.push_back(own);
        for (const IniSection* s : order) {
            for (const IniEntry& e : s->entries) CheckEntry(link, *s, e);
        }
    }

    void CheckEntry(Link& link, const IniSection& s, const IniEntry& e) {
        const ParamKey* key = FindParamKey(e.key);
        const bool common = s.name == "DEFAULT" || s.name == "SECSCOMMON";
        // A common section is read by both links: report its lines once.
        const bool report = !common || &link == &links_[0] || !links_[0].present;
        if (key == nullptr) {
            if (!report) return;
            std::vector<std::string> names;
            for (const ParamKey& k : ParamKeys()) names.emplace_back(k.name);
            const std::string close = CloseName(e.key, names);
            // One edit from a known key is a typo of it: the value it was
            // meant to set would silently keep its default.
            const bool typo = !close.empty() && NameDistance(e.key, close) == 1;
            Add(typo ? Severity::kError : Severity::kWarning,
                "unknown key " + e.key + " at line " + std::to_string(e.line) + " in " +
                    Where(s.name) + " is ignored" +
                    (close.empty() ? std::string() : "; did you mean " + close + "?"));
            return;
        }
        if (key->kind == ParamKind::kDevid) {
            std::string& o = link.origin[e.key];
            o += (o.empty() ? "" : "+") + ("[" + s.name + "]");
            return;
        }
        // Origins are recorded even for common lines that are not reported, so both links print
        // where each key came from.
        link.origin[e.key] = "[" + s.name + "]";
        // Only integer and bit keys are checked for syntax. The warning shows the number
        // QXWTextToNumber reads from the text, which is the value the converter uses.
        if (report && (key->kind == ParamKind::kInt || key->kind == ParamKind::kBits) &&
            !IsWholeNumber(e.value)) {
            Warn("value \"" + e.value + "\" of " + e.key + " at line " + std::to_string(e.line) +
                 " in " + Where(s.name) + " is not a number; the converter reads " +
                 std::to_string(QXWTextToNumber(e.value.c_str(), 0)));
        }
    }

    std::string Name(const Link& link) const { return "[" + link.section + "]"; }

    // lo and hi are inclusive, and a value outside them only warns, with what the converter does
    // instead.
    void Range(const Link& link, const char* key, long long value, long long lo, long long hi,
               const std::string& what) {
        if (value >= lo && value <= hi) return;
        Warn(std::string(key) + " " + std::to_string(value) + " of " + Name(link) +
             " is out of range " + std::to_string(lo) + ".." + std::to_string(hi) + ": " + what);
    }

    void CheckLink(const Link& link) {
        const LinkSettings& p = *link.params;
        const bool hsms = (p.secsmode & secsmode::kHsms) != 0;
        // The index decides the expected kind: links_[1] must be HSMS, links_[0] must not be.
        const bool wantHsms = &link == &links_[1];
        if (hsms != wantHsms) {
            StartError("SECSMODE 0x" + Hex(p.secsmode) + " of " + Name(link) + " in " + ini_ +
                  " makes it " + (hsms ? "an HSMS" : "a SECS-I") + " link; the converter needs " +
                  link.role + " there (set bit 0x1 for HSMS, clear it for SECS-I)");
            return;  // the line checks below would describe the wrong kind of link
        }
        // The DEVMODE bit kNoDeviceCheck lifts the need for at least one DEVID.
        if ((p.devmode & devmode::kNoDeviceCheck) == 0 && p.ndev <= 0) {
            StartError("DEVID of " + Name(link) + " is empty: set the device id (or DEVMODE bit 0x1)");
        }
        const bool tcp = hsms || (p.secsmode & secsmode::kSecs1OverTcp) != 0;
        const bool active = (p.secsmode & secsmode::kActive) != 0;
        if (tcp) {
            // A passive link given 0 listens on a free port the system chooses.
            const int lowest = active ? 1 : 0;
            if (p.port < lowest || p.port > 65535) {
                Error("PORT " + std::to_string(p.port) + " of " + Name(link) +
                      " is not a TCP port (1..65535)");
            }
            // An empty HOST on an active link is an error here; any other HOST is judged by
            // HostFinding, which may add a warning, an error or nothing.
            if (active && p.host[0] == '\0') {
                Error("HOST of " + Name(link) +
                      " is empty; an active link needs the peer's address");
            } else if (active) {
                Add(HostFinding(p.host, Name(link)));
            }
        } else {
            CheckSerial(link);
        }
        // The upper bound 1 << 30 is 1073741824.
        Range(link, "XDEV", p.xdev, 1, 1 << 30, "raised to 1");
        for (const auto& [key, value] :
             {std::pair{"SRCID0", p.srcid0}, std::pair{"SRCID1", p.srcid1},
              std::pair{"XIDMIN", p.xidmin}, std::pair{"XIDMAX", p.xidmax}}) {
            // SRCID0 70000, for example, warns because it exceeds 0xFFFF (65535).
            Range(link, key, value, 0, 0xFFFF, "only the low 16 bits are used");
        }
        // This is compared even when one or both bounds are already out of range.
        if (p.xidmin > p.xidmax) {
            Warn("XIDMIN " + std::to_string(p.xidmin) + " of " + Name(link) + " is above XIDMAX " +
                 std::to_string(p.xidmax));
        }
        if (p.xmsgsize < 1) {
            Error("XMSGSIZE " + std::to_string(p.xmsgsize) + " of " + Name(link) +
                  " leaves no room for a message");
        } else if (!hsms && p.xmsgsize > kSecs1MaxMessage) {
            Warn("XMSGSIZE " + std::to_string(p.xmsgsize) + " of " + Name(link) +
                 " is above what SECS-I can carry; the line takes at most " +
                 std::to_string(kSecs1MaxMessage));
        }
        if (p.quesize > 65536) {
            Warn("QUESIZE " + std::to_string(p.quesize) + " of " + Name(link) +
                 " is above 65536 bytes; the queues use 65536");
        }
        const std::array<std::pair<const char*, int>, 8> timers = {{{"T1", p.t1},
                                                                    {"T2", p.t2},
                                                                    {"T3", p.t3},
                                                                    {"T4", p.t4},
                                                                    {"T5", p.t5},
                                                                    {"T6", p.t6},
                                                                    {"T7", p.t7},
                                                                    {"T8", p.t8}}};
        for (const auto& [key, value] : timers) {
            // A zero or negative timer warns; positive values are not checked further.
            if (value <= 0) {
                Warn(std::string(key) + " " + std::to_string(value) + " of " + Name(link) +
                     " is not a time-out");
            }
        }
        CheckTraceGrowth(link);
        // The definition file is probed only when some section sets MDMSSG; a default value is not
        // checked.
        if (link.origin.count("MDMSSG") != 0) Add(DefinitionFileFinding(p.mdmssg, Name(link)));
    }

    void CheckSerial(const Link& link) {
        const LinkSettings& p = *link.params;
        // An empty device is an error, but a device that does not open now is only a warning.
        if (p.sdevice[0] == '\0') {
            Error("SDEVICE of " + Name(link) +
                  " is empty: name the serial device (such as /dev/ttyUSB0), or set SECSMODE bit "
                  "0x2 for SECS-I over TCP");
            return;
        }
        // Not an error: the link opens the device by itself once it can.
        if (const std::string problem = SerialDeviceProblem(p.sdevice); !problem.empty()) {
            Warn(Name(link) + " " + problem);
        }
        if (std::find(kSerialSpeeds.begin(), kSerialSpeeds.end(), p.sspeed) ==
            kSerialSpeeds.end()) {
            Warn("SSPEED " + std::to_string(p.sspeed) + " of " + Name(link) +
                 " is not a serial speed the line can be set to");
        }
        // SCSIZE 5..8 is accepted; outside it, the warning says the line is opened with 8 bits.
        Range(link, "SCSIZE", p.scsize, 5, 8, "the line is opened with 8 bits");
        Range(link, "SPARITY", p.sparity, 0, 4, "0 none, 1 odd, 2 even, 3 mark, 4 space");
    }

    // A trace file without generations or dates grows without limit, and
    // TRCDELDAY then never finds an old file to remove.
    void CheckTraceGrowth(const Link& link) {
        const LinkSettings& p = *link.params;
        for (const auto& [key, out] :
             {std::pair{"TRCTOUT", p.trctout}, std::pair{"TRCPOUT", p.trcpout},
              std::pair{"TRCUOUT", p.trcuout}}) {
            // With bit 0x2 set and none of 0x70, a single file grows: TRCTOUT 0x0002 warns, while
            // 0x0042 (generations) or 0x0032 (a date in the name) does not.
            if ((out & 0x2) != 0 && (out & 0x70) == 0) {
                Warn(std::string(key) + " 0x" + Hex(out, 4) + " of " + Name(link) +
                     " writes one trace file that grows without limit: add generations (0x0040 "
                     "with a count in bits 8-13) or a date in the name (0x0030) and TRCDELDAY");
            }
        }
    }

    void CheckBetweenLinks() {
        const LinkSettings& s = *links_[0].params;
        const LinkSettings& h = *links_[1].params;
        if (s.xmsgsize != h.xmsgsize) {
            // The smaller of the two sizes is named as the largest message both links carry.
            const bool secsSmaller = s.xmsgsize < h.xmsgsize;
            Warn("XMSGSIZE differs: " + Name(links_[0]) + " " + std::to_string(s.xmsgsize) + ", " +
                 Name(links_[1]) + " " + std::to_string(h.xmsgsize) + "; a message larger than " +
                 std::to_string(secsSmaller ? s.xmsgsize : h.xmsgsize) +
                 " bytes passes one link and is refused by the other (set the same size)");
        }
        if (s.t3 != h.t3) {
            const bool secsLower = s.t3 < h.t3;
            // The link with the lower T3 is named as the one that gives up first.
            const Link& low = links_[secsLower ? 0 : 1];
            Warn("T3 differs: " + Name(links_[0]) + " " + std::to_string(s.t3) + " s, " +
                 Name(links_[1]) + " " + std::to_string(h.t3) +
                 " s; the converter gives up on a "
                 "reply on " +
                 Name(low) +
                 " while the peer of the other link still waits for it "
                 "(set T3 on both links to at least the peers' T3)");
        }
        const bool sTcp = (s.secsmode & secsmode::kSecs1OverTcp) != 0;
        const bool sPassive = (s.secsmode & secsmode::kActive) == 0;
        const bool hPassive = (h.secsmode & secsmode::kActive) == 0;
        // Two passive listeners can collide only when the SECS-I link runs over TCP. Port 0 is
        // excluded, since each listener then gets its own port from the system.
        if (sTcp && sPassive && hPassive && s.port == h.port && s.port > 0) {
            Error("both links listen on port " + std::to_string(s.port) +
                  "; give them different PORT values");
        }
    }

    // Zero-padded lowercase hex: Hex(1) gives "00000001" and Hex(0x42, 4) gives "0042". Sixteen
    // characters hold eight digits and the terminator.
    static std::string Hex(std::uint32_t v, int width = 8) {
        char text[16];
        std::snprintf(text, sizeof text, "%0*x", width, v);
        return text;
    }

    std::string ini_;
    std::array<Link, 2> links_;
    std::vector<IniSection> sections_;
    std::vector<SettingsFinding> findings_;
};

// The file the converter reads, named absolutely so that every text says where it is.
std::string IniOrDefault(const std::string& iniPath) {
    // An empty path means the converter's default. A relative path is made absolute and
    // normalised, and a failure of that leaves the text as given.
    if (iniPath.empty()) return conv::DefaultIniPath();
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(iniPath, ec);
    return ec ? iniPath : full.lexically_normal().string();
}

// The dump line of each key with its origin after it.
void PrintLink(const Link& link, std::ostream& out) {
    out << "[" << link.section << "] (" << link.role << " link)\n";
    const std::vector<std::string> lines = SettingsDumpLines(*link.params);
    const auto keys = ParamKeys();
    // lines[0] is skipped, so lines[i + 1] pairs with keys[i]; the loop stops at whichever list
    // ends first.
    for (std::size_t i = 0; i < keys.size() && i + 1 < lines.size(); ++i) {
        const auto found = link.origin.find(std::string(keys[i].name));
        std::string line = "  " + lines[i + 1];
        // Lines are padded to 40 characters so the origins line up in one column.
        if (line.size() < 40) line.resize(40, ' ');
        // A key set in no section is printed with origin "default".
        out << line << "  " << (found != link.origin.end() ? found->second : "default") << "\n";
    }
}

}  // namespace

std::string FindingLine(const SettingsFinding& finding) {
    switch (finding.severity) {
        case Severity::kError:
            return "error: " + finding.text;
        case Severity::kWarning:
            return "warning: " + finding.text;
        case Severity::kNote:
            break;
    }
    // kNote, and any value the switch does not name, gets the "note: " prefix.
    return "note: " + finding.text;
}

std::vector<SettingsFinding> CheckSettings(const std::string& iniPath,
                                           const std::string& secsSection,
                                           const std::string& hsmsSection) {
    Checker checker(IniOrDefault(iniPath), secsSection, hsmsSection);
    checker.Run();
    // The findings are moved out of the checker, which ends with this call.
    return std::move(checker.findings());
}

int PrintSettingsCheck(const std::string& iniPath, const std::string& secsSection,
                       const std::string& hsmsSection, std::ostream& out) {
    Checker checker(IniOrDefault(iniPath), secsSection, hsmsSection);
    checker.Run();
    out << "Settings file " << checker.ini() << "\n";
    for (const Link& link : checker.links()) {
        if (link.present) PrintLink(link, out);
    }
    int errors = 0;
    int warnings = 0;
    for (const SettingsFinding& f : checker.findings()) {
        out << FindingLine(f) << "\n";
        // Each bool adds 1 or 0 to its count.
        errors += f.severity == Severity::kError;
        warnings += f.severity == Severity::kWarning;
    }
    out << errors << (errors == 1 ? " error, " : " errors, ") << warnings
        << (warnings == 1 ? " warning" : " warnings") << "\n";
    // Any error gives exit code 1; warnings alone give 0.
    return errors > 0 ? 1 : 0;
}

}  // namespace qx::cli
