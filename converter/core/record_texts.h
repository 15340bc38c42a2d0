// Texts of the status notifications and error codes shown in the panes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qx::conv {

// The status text of a notification (-951, -961 .. -999), or none for any
// other value. Device id, reason (low byte of sf) and system bytes fill the
// texts that show them.
std::optional<std::string> StatusText(int value, int did, int sf, std::uint32_t xid);

struct ErrorText {
    const char* text;  // appended after "ERROR  [...]", may be empty
    bool withHead;     // a head line of the message concerned follows
};
ErrorText ErrorTextOf(int code) noexcept;

}  // namespace qx::conv
