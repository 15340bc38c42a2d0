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
// Where an error code shown on a pane came from. The interface gives -8 for two
// faults: in a received record it is a SECS-I checksum error, as the result of
// a refused send it means the target link was not selected (HSMS) or not ready
// (SECS-I, its peer away).
enum class ErrorOrigin { kRecord, kRefusedSend };

// `hsms`: the pane's link is HSMS.
ErrorText ErrorTextOf(int code, ErrorOrigin origin = ErrorOrigin::kRecord,
                      bool hsms = true) noexcept;

}  // namespace qx::conv
