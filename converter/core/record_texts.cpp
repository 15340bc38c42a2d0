/*
 * Turns status and error codes of the communication library into trace-line texts. StatusText
 * gives the text for a record's value, using its header fields. ErrorTextOf gives the suffix for a
 * failed call, with a flag returned beside it.
 */
#include "converter/core/record_texts.h"

#include <cstdio>

#include "comm/api/qxscomm.h"
#include "util/base/result.h"

namespace qx::conv {

std::optional<std::string> StatusText(int value, int did, int sf, std::uint32_t xid) {
    // Codes above kConnectFailed or below -999 get no text, except kNoRecord.
    if (value != kNoRecord && (value > kConnectFailed || value < -999)) return std::nullopt;
    char out[64];
    switch (value) {
        case kNoRecord:
            return "No data";
        case kConnectFailed:
            return "Connect error";
        case kIllegalBlock:
            return "Illegal block#";
        case kRetryOver:
            return "Retry over";
        case kPollTimeout:
            return "No message time out";
        case -991:
            return "Connected";
        case -992:
            std::snprintf(out, sizeof out, "Selected   (0x%04x)", did);
            return out;
        case -996:
            std::snprintf(out, sizeof out, "Separated  (0x%04x)", did);
            return out;
        case -997:
            std::snprintf(out, sizeof out, "Rejected (%d) XId=0x%08x", sf & 0xFF,
                          static_cast<unsigned>(xid));
            return out;
        case -998:
            std::snprintf(out, sizeof out, "Deselected (0x%04x)", did);
            return out;
        case -999:
            return "Not connected";
        default:
            break;
    }
    // Example: sf 0x0203 and xid 0x00010002 print S2F3 and XID:0x0001.0002; the stream drops bit 7
    // of the high byte, and " W" follows when kSfWBit is set.
    if (value == kT3Timeout) {
        // The record carries the primary's header: say which message got no reply.
        std::snprintf(out, sizeof out, "T3 Timeout occur : S%dF%d%s DEV:0x%04x XID:0x%04x.%04x",
                      (sf >> 8) & 0x7F, sf & 0xFF, (sf & kSfWBit) ? " W" : "", did & 0xFFFF,
                      static_cast<unsigned>(xid >> 16), static_cast<unsigned>(xid & 0xFFFF));
        return out;
    }
    // The remaining timer codes count down from kT1Timeout: the value kT1Timeout - 1 prints T2.
    // kT3Timeout was handled above.
    if (value <= kT1Timeout && value >= kT8Timeout) {
        std::snprintf(out, sizeof out, "T%d Timeout occur", kT1Timeout - value + 1);
        return out;
    }
    return "Other error";
}

ErrorText ErrorTextOf(int code, ErrorOrigin origin, bool hsms) noexcept {
    switch (code) {
        case kNoMemory:
            return {" : Memmory allocation", false};
        case kFull:
            return {" : No space on queue", false};
        case kNotReady:
            // kNotReady depends on the origin. A refused send reports "Not selected" on HSMS and
            // "Not ready" otherwise; any other origin gives the check sum text.
            if (origin == ErrorOrigin::kRefusedSend) {
                return {hsms ? " : Not selected" : " : Not ready", true};
            }
            return {" : SECS-1 illegal check sum", true};
        case -61:
            return {" : Illegal protocol sequence", true};
        case kUnknownDevice:
            return {" : No such device ID", true};
        case kTooLarge:
            return {" : Data size too large", true};
        case kNoTransaction:
            return {" : Unexpected message receive", true};
        case kNoSendResult:
            return {" : Sending time out", true};
        // Unlisted codes give an empty suffix and false.
        default:
            return {"", false};
    }
}

}  // namespace qx::conv
