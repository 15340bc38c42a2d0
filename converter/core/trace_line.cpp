// One record of a pane: prefix, status or error line, head line with the
// message's name, then listing and dump as the display flags ask.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "comm/api/comm_mssg.h"
#include "comm/block/modes.h"
#include "comm/mssg/mssg.h"
#include "converter/core/conv_state.h"
#include "converter/core/record_texts.h"
#include "util/base/clock.h"
#include "util/base/result.h"

namespace qx::conv {
namespace {

// For a SECS-I link, this status's body holds the text of the peer that connected.
constexpr int kConnectedNote = -991;  // "Connected"

// One entry per record kind (the low two flag bits, 0 to 3): the mark, a label padded to 8
// characters, and the direction bits handed to the message walker.
struct KindInfo {
    char mark;
    const char* name;
    int direction;  // walker direction bits 12-13
};

constexpr KindInfo kKinds[4] = {
    {'#', "S-RESULT", 0},
    {'>', "RECEIVE ", 0x3000},
    {'<', "SEND    ", 0x2000},
    {'@', "CONTROL ", 0x3000},
};

// "%c %06d.%03d: %s: " - 24 characters.
std::string Prefix(int kind, const PaneStamp& stamp) {
    // Example: a receive at time 123, ms 45 gives "> 000123.045: RECEIVE : ", which is the 24
    // characters that the error path indents by.
    char out[48];
    std::snprintf(out, sizeof out, "%c %06d.%03d: %s: ", kKinds[kind].mark, stamp.time, stamp.ms,
                  kKinds[kind].name);
    return out;
}

// Lengths above 9999 switch to "L:%6d" so the line stays aligned. Example: length 12, did 1, sf
// 0x0101 without W, xid 0x00010002 gives "LEN:  12 DEV:0x0001   S1F1     XID:0x0001.0002 : ".
std::string HeadLine(int length, int did, int sf, std::uint32_t xid) {
    char sfText[16];
    std::snprintf(sfText, sizeof sfText, "S%dF%d", (sf >> 8) & 0x7F, sf & 0xFF);
    const char* form = length > 9999 ? "L:%6d DEV:0x%04x %c %-8s XID:0x%04x.%04x : "
                                     : "LEN:%4d DEV:0x%04x %c %-8s XID:0x%04x.%04x : ";
    char out[96];
    std::snprintf(out, sizeof out, form, length, did & 0xFFFF, (sf & kSfWBit) ? 'W' : ' ', sfText,
                  static_cast<unsigned>(xid >> 16), static_cast<unsigned>(xid & 0xFFFF));
    return out;
}

// The name the definitions give the message, or "S%dF%d".
// Called with the pane's lock held (its walker is used).
std::string MessageName(acb* a, const AcbSettings& cfg, int pane, int kind, int sf,
                        const void* header, const void* body, int length) {
    // The walker context is created on first use and reused per pane; the pane lock held by
    // TraceRecord keeps it to one thread.
    auto& ctx = Output().naming[pane];
    if (!ctx) ctx = std::make_unique<MssgGetContext>();
    const int flags =
        kKinds[kind].direction | static_cast<int>(cfg.trcttype & 0xF4) | kMssgWalkNaming;
    char found[64] = "";
    static const std::uint8_t kEmpty = 0;
    // A null body is walked as an empty buffer of length 0, and a null header as ten zero bytes.
    const void* walked = body != nullptr ? body : &kEmpty;
    static const std::uint8_t kNoHeader[10] = {};
    // A link that is not open names nothing (-9).
    if (QXSCommGetInit(a, ctx.get(), flags, walked, body != nullptr ? length : 0,
                       header != nullptr ? header : kNoHeader, found, sizeof found) == kOk) {
        // The walk is ended only after a successful init.
        QXSMssgGetEnd(ctx.get());
    }
    std::string name = found;
    // An empty name, whether from no definition or a failed walk, falls back to "SnFm".
    if (name.empty()) {
        char sfText[16];
        std::snprintf(sfText, sizeof sfText, "S%dF%d", (sf >> 8) & 0x7F, sf & 0xFF);
        name = sfText;
    }
    return name;
}

}  // namespace

// The value picks the layout. A status value prints one line and stops. Any other negative value
// prints an ERROR line and, when its text asks, a head line indented 24 spaces under it. A
// nonnegative value is the message length. An exception drops the record.
void TraceRecord(int flags, const PaneStamp& stamp, int did, int sf, std::uint32_t xid,
                 const void* header, const void* body, int value, int errorLength,
                 ErrorOrigin origin) noexcept {
    try {
        const int pane = (flags & kConvPane1) ? 1 : 0;
        const int paneFlag = pane << 7;
        int kind = flags & 3;
        acb* a = Engine().link[pane].get();
        const auto cfg = SettingsNow(a);
        // Held for the whole record, so lines of records on other threads cannot interleave with
        // it.
        std::lock_guard lock(Output().pane[pane]);

        int length = value;
        std::string line;
        if (value < 0) {
            if (const auto status = StatusText(value, did, sf, xid)) {
                // kNoRecord keeps the record's own kind and shows its number; every other status
                // is printed under the CONTROL prefix.
                if (value == kNoRecord) {
                    char number[32];
                    std::snprintf(number, sizeof number, "STATUS:%4d : ", -value);
                    line = Prefix(kind, stamp) + number + *status;
                } else {
                    line = Prefix(kConvControl, stamp) + *status;
                    // A SECS-I line over TCP names the peer that connected.
                    if (value == kConnectedNote && body != nullptr &&
                        (cfg->secsmode & qx::secsmode::kHsms) == 0) {
                        const auto* peer = reinterpret_cast<const char*>(body);
                        // strnlen keeps the read within kHostSize-1 bytes even if the body is not
                        // terminated.
                        line += " (" + std::string(peer, strnlen(peer, qx::kHostSize - 1)) + ")";
                    }
                }
                PrintText(paneFlag, line);
                return;
            }
            const ErrorText error =
                ErrorTextOf(value, origin, (cfg->secsmode & qx::secsmode::kHsms) != 0);
            int lastError = 0;
            int lastStep = 0;
            (void)QXSCommGetError(a, &lastError, &lastStep);
            char head[64];
            std::snprintf(head, sizeof head, "ERROR  [%d.%d.%d]", value, lastError, lastStep);
            PrintText(paneFlag, Prefix(kind, stamp) + head + error.text);
            if (!error.withHead) return;
            line.assign(24, ' ');
            // A length given by the caller, as a refused send passes, wins over asking the link
            // for the length of the message concerned.
            length = errorLength >= 0 ? errorLength : QXSCommGetMsgLength(a);
        } else {
            line = Prefix(kind, stamp);
        }
        line += HeadLine(length, did, sf, xid);
        // Only receive and send records get a name, listing and dump; other kinds print the head
        // line alone.
        if (kind == kConvReceive || kind == kConvSend) {
            line += MessageName(a, *cfg, pane, kind, sf, header, body, length);
            PrintText(paneFlag, line);
            // A listing or dump needs a body, or a message of length 0.
            if (body != nullptr || length == 0) {
                // The live page switches listing and dump itself: with viewers
                // attached both are made, and the panes show what their flags ask.
                const bool viewers = Feed().Readers() > 0;
                const bool list = Output().list.load() != 0;
                const bool hex = Output().hex.load() != 0;
                if (list || viewers) {
                    LinePartScope part(LinePart::kList, list);
                    // TRCTTYPE bit 0x80 (names) is left out: it would select the other pane.
                    const int listFlags =
                        static_cast<int>(cfg->trcttype & 0x74) | 0x400 | kind | paneFlag;
                    QXSConvListMessage(listFlags, body, length, header);
                }
                if (hex || viewers) {
                    LinePartScope part(LinePart::kHex, hex);
                    QXSConvHexMessage(paneFlag, header, body, length);
                }
            }
        } else {
            PrintText(paneFlag, line);
        }
    } catch (...) {
        // Out of memory: the record is not shown.
    }
}

}  // namespace qx::conv

// The pane slot is reserved and filled at once, so the record takes its place in call order;
// always returns 0.
int QXSConvTraceLine(int flags, int did, int sf, std::uint32_t xid, const void* header,
                     const void* body, int value) noexcept {
    using namespace qx::conv;
    PaneSlot slot((flags & kConvPane1) ? 1 : 0);
    slot.Fill([&] { TraceRecord(flags, slot.Stamp(), did, sf, xid, header, body, value); });
    return 0;
}
