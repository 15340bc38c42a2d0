// SECS-II messages written on one line in an SML-like notation, for the example
// program and its rules file:
//
//   S1F1 W
//   S1F2 <L <A 'MDLN'> <A 'REV'>>
//   S2F41 W <L <A "START"> <L>>
//   S6F11 W <L <U4 1> <U4 1001> <L <B 0x01 0x02> <BOOLEAN 1>>>
//
// A list counts its own children; values of a numeric item are separated by
// blanks or commas; text is quoted with ' or ".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::example {

struct SmlMessage {
    int sf = 0;  // stream (with W-bit 0x8000) * 256 + function
    std::vector<std::uint8_t> body;
};

// Parses "S<s>F<f> [W] [item]". On failure returns nothing and sets error.
std::optional<SmlMessage> ParseSml(std::string_view text, std::string& error);

// The item lines that QXSMssgPutItemText takes for one item ("<L[2]", "<A 'MDLN'>").
std::optional<std::vector<std::string>> ItemLines(std::string_view item, std::string& error);

// The body as indented item lines, rendered with QXSMssgGetItemText.
std::vector<std::string> BodyLines(std::span<const std::uint8_t> body);

// "S1F1 W" for 0x8101.
std::string SfName(int sf);

}  // namespace qx::example
