/*
 * Reads rule files and message names into a RuleSet that SimPeer::Answer consults. LoadRules goes
 * through the file line by line: a "PRIMARY -> REPLY [option]" line opens a rule, and the "<" or
 * ">" lines after it are gathered as body text. A blank line, the next header or the end of the
 * file closes the rule through finish, which encodes that text with BodyFromText. Find prefers an
 * exact primary over the first "*" rule.
 */
#include "tools/secs_sim/core/sim_rules.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "comm/mssg/mssg.h"
#include "comm/mssgtext/mssgtext.h"

namespace qx::sim {
namespace {

// Each body is built in a buffer of this size and then shrunk to its encoded length.
inline constexpr int kBodyCapacity = 65536;
inline constexpr int kBracketStyle = 0x20;

// Strips spaces, tabs and CR, so files with CRLF endings parse the same; a line of blanks only
// becomes empty.
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

// The W-bit is masked off, so a received "S1F1 W" (0x8101) matches primary 0x0101. Among
// duplicates the first rule in the file wins, and a "*" rule is used only when no exact rule
// matches.
const Rule* RuleSet::Find(int sf) const {
    const int key = sf & 0x7FFF;
    for (const Rule& r : rules)
        if (r.primary == key) return &r;
    for (const Rule& r : rules)
        if (r.primary < 0) return &r;
    return nullptr;
}

int ParseMessageName(const std::string& text) {
    int stream = -1;
    int function = -1;
    char w[4] = "";
    // Leading blanks are skipped, S/s and F/f may be either case, and one optional word follows.
    // "s6f11 w" gives 0x8000 | 0x600 | 11 = 0x860B; a word other than W is accepted but sets no
    // W-bit.
    const int n = std::sscanf(text.c_str(), " %*[sS]%d%*[fF]%d %1s", &stream, &function, w);
    if (n < 2 || stream < 0 || stream > 127 || function < 0 || function > 255) return -1;
    const bool wbit = n == 3 && (w[0] == 'W' || w[0] == 'w');
    return (wbit ? 0x8000 : 0) | stream << 8 | function;
}

std::optional<std::vector<std::uint8_t>> BodyFromText(const std::vector<std::string>& lines,
                                                      std::string& error) {
    std::vector<std::uint8_t> buffer(kBodyCapacity);
    auto ctx = std::make_unique<MssgPutContext>();
    if (int rc = QXSMssgPutInit(ctx.get(), kMssgConvert, buffer.data(), kBodyCapacity, nullptr);
        rc < 0) {
        error = "cannot start a body (" + std::to_string(rc) + ")";
        return std::nullopt;
    }
    for (const std::string& line : lines) {
        const int rc = QXSMssgPutItemText(ctx.get(), kBracketStyle | kMssgConvert, buffer.data(),
                                          line.c_str());
        if (rc < 0) {
            // The context is ended on failure as well as on success; error names the line but not
            // its file position.
            QXSMssgPutEnd(ctx.get());
            error = "bad item line (" + std::to_string(rc) + "): " + line;
            return std::nullopt;
        }
    }
    const int length = QXSMssgPutEnd(ctx.get());
    // A negative length from QXSMssgPutEnd yields an empty body rather than an error.
    buffer.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
    return buffer;
}

std::optional<RuleSet> LoadRules(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    RuleSet set;
    std::optional<Rule> current;
    std::vector<std::string> bodyLines;
    int number = 0;
    // Does nothing when no rule is open. A rule without body lines keeps an empty body, and a
    // failed encoding leaves BodyFromText's message in error.
    auto finish = [&]() -> bool {
        if (!current) return true;
        if (!bodyLines.empty()) {
            auto body = BodyFromText(bodyLines, error);
            if (!body) return false;
            current->body = std::move(*body);
        }
        set.rules.push_back(std::move(*current));
        current.reset();
        bodyLines.clear();
        return true;
    };
    std::string raw;
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = Trim(raw);
        // Comment lines do not end a rule, so they may sit inside a body.
        if (!line.empty() && line[0] == '#') continue;
        if (line.empty()) {
            if (!finish()) return std::nullopt;
            continue;
        }
        if (line[0] == '<' || line[0] == '>') {
            if (!current) {
                error = path + ":" + std::to_string(number) + ": item line outside a rule";
                return std::nullopt;
            }
            bodyLines.push_back(line);
            continue;
        }
        // A new header closes the previous rule, so the blank line between rules is optional.
        if (!finish()) return std::nullopt;
        const auto arrow = line.find("->");
        if (arrow == std::string::npos) {
            error = path + ":" + std::to_string(number) + ": expected \"PRIMARY -> REPLY\"";
            return std::nullopt;
        }
        Rule rule;
        const std::string left = Trim(line.substr(0, arrow));
        std::istringstream right(line.substr(arrow + 2));
        std::string reply;
        std::string option;
        // Only the first word after the reply is read; "echo" is the only option that has an
        // effect, and any other word is ignored.
        right >> reply >> option;
        rule.primary = left == "*" ? -1 : ParseMessageName(left);
        const int sf = ParseMessageName(reply);
        if ((left != "*" && rule.primary < 0) || sf < 0) {
            error = path + ":" + std::to_string(number) + ": bad message name";
            return std::nullopt;
        }
        // The W-bit is dropped from both names, so "S1F1 W -> S1F2" matches the same primaries as
        // "S1F1 -> S1F2".
        if (rule.primary >= 0) rule.primary &= 0x7FFF;
        rule.reply = sf & 0x7FFF;
        rule.echo = option == "echo";
        current = std::move(rule);
    }
    // Closes the last rule when the file does not end with a blank line.
    if (!finish()) return std::nullopt;
    return set;
}

}  // namespace qx::sim
