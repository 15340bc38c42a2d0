// Reply rules of the simulator, read from an SML-like text file:
//
//   S1F1 -> S1F2          a primary, "->", the reply; body lines follow
//   <L[2]
//     <A "SIM-EQ">
//     <A "1.0.0">
//   >
//                         a blank line ends the rule
//   S1F3 -> S1F4 echo     the reply carries the primary's body
//   * -> S9F5             any other primary with W-bit gets S9F5
//
// Body lines use the bracketed text style; "#" starts a comment line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::sim {

struct Rule {
    int primary = -1;  // stream * 256 + function, -1 for "*"
    int reply = 0;     // stream * 256 + function of the reply (S9: the error message)
    bool echo = false;
    std::vector<std::uint8_t> body;
};

struct RuleSet {
    std::vector<Rule> rules;
    // The rule for a primary: an exact one first, then "*"; none when not found.
    const Rule* Find(int sf) const;
};

// Builds a body from item lines; "error" gets the failing line and code.
std::optional<std::vector<std::uint8_t>> BodyFromText(const std::vector<std::string>& lines,
                                                      std::string& error);

// Parses "S1F1", "s1f1 W": stream * 256 + function, plus 0x8000 with " W". -1 when bad.
int ParseMessageName(const std::string& text);

// Reads a rule file; returns none and sets error on a bad line.
std::optional<RuleSet> LoadRules(const std::string& path, std::string& error);

}  // namespace qx::sim
