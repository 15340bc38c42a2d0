// Status-bar texts of the two links and the texts of a failed start.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "comm/api/link_settings.h"
#include "comm/api/link_status.h"
#include "comm/block/modes.h"
#include "converter/core/conv_counters.h"
#include "converter/core/conv_state.h"
#include "converter/core/status_shown.h"
#include "util/base/result.h"

namespace qx::conv {
namespace {

// The port a passive link listens on: PORT, or with PORT 0 the one the system chose.
int ListenPortShown(const acb* a, const LinkSettings& cfg) {
    // Uses the listen port from the link status only when the query succeeds and reports a
    // positive port; otherwise PORT from the settings. Example: PORT 0 with the system choosing
    // 5000 shows 5000.
    LinkStatus status;
    const int listening = QXSCommGetLinkStatus(a, &status) == 0 ? status.listen_port : 0;
    return listening > 0 ? listening : cfg.port;
}

// Example: multi-session HSMS, equipment, passive, shown port 5000, selected gives
// "HSMS-GS:Equip,Passive(5000):Selected". SECS-I shows Ready only for kSelected and Not ready for
// every other state.
std::string LinkText(const LinkSettings& cfg, int port, int attr, int state) {
    char part[128];
    std::string text;
    const bool equip = (attr & kConvAttrEquipment) != 0;
    if (cfg.secsmode & secsmode::kHsms) {
        text = (cfg.secsmode & secsmode::kMultiSession) ? "HSMS-GS" : "HSMS-SS";
        text += equip ? ":Equip" : ":Host";
        if (attr & kConvAttrActive) {
            // An active link shows the configured host and PORT, never the listening port.
            std::snprintf(part, sizeof part, ",Active(%s:%d)", cfg.host, cfg.port);
        } else {
            std::snprintf(part, sizeof part, ",Passive(%d)", port);
        }
        text += part;
        switch (state) {
            case kConnected:
                text += ":Connected";
                break;
            case kSelecting:
                text += ":Selecting";
                break;
            case kSelected:
                text += ":Selected";
                break;
            case kDeselecting:
                text += ":Deselecting";
                break;
            // Any other value, including -1 kept after a forced redraw while the status query
            // fails, reads Not connected.
            default:
                text += ":Not connected";
                break;
        }
    } else {
        text = "SECS";
        text += equip ? ":Equip" : ":Host";
        text += (attr & kConvAttrMaster) ? ",Master" : ",Slave";
        // Without the TCP bit the SECS-I link is serial and shows its device; over TCP it shows
        // host:port when active, or only the shown port when passive.
        if ((cfg.secsmode & secsmode::kSecs1OverTcp) == 0) {
            std::snprintf(part, sizeof part, "(%s)", cfg.sdevice);
        } else if (cfg.secsmode & secsmode::kActive) {
            std::snprintf(part, sizeof part, "(%s:%d)", cfg.host, cfg.port);
        } else {
            std::snprintf(part, sizeof part, "(:%d)", port);
        }
        text += part;
        text += state == kSelected ? ":Ready" : ":Not ready";
    }
    return text;
}

// The settings file a link was opened from, without its directory.
std::string IniName(int link) {
    // An empty path, or one ending in '/', yields the default file name.
    const std::string_view path = Engine().ini[link];
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.empty() ? "Brevonix.ini" : std::string(name);
}

// Truncates to size-1 characters plus the terminator; a null buffer or a nonpositive size writes
// nothing.
void Put(char* out, int size, const std::string& text) {
    if (out != nullptr && size > 0)
        std::snprintf(out, static_cast<std::size_t>(size), "%s", text.c_str());
}

}  // namespace
}  // namespace qx::conv

namespace qx::conv {
namespace {

// Guards the last written texts; LastStatusTexts hands other threads a copy taken under this lock.
std::mutex g_shownMu;
ShownStatus g_shown;

}  // namespace

ShownStatus LastStatusTexts() {
    std::lock_guard lock(g_shownMu);
    return g_shown;
}

void SetLastStatusText(int link, const char* text) {
    std::lock_guard lock(g_shownMu);
    // Any nonzero link goes to slot 1, and a null text is stored as an empty string.
    g_shown.text[link != 0 ? 1 : 0] = text != nullptr ? text : "";
}

}  // namespace qx::conv

// Rewrites a link's buffer only when its attribute, state or shown port changed since the last
// call, and leaves an unchanged buffer untouched. Returns a bit mask of rewritten links (bit 0 for
// link 0, bit 1 for link 1), 0 when nothing changed, kInvalid for bad arguments, and kNoMemory
// when building a string throws.
int QXSConvStatusText(int flags, const int attributes[2], char* text0, char* text1,
                      int size) noexcept {
    using namespace qx::conv;
    if (attributes == nullptr || text0 == nullptr || text1 == nullptr || size <= 0) {
        return qx::kInvalid;
    }
    EngineState& e = Engine();
    int changed = 0;
    try {
        for (int i = 0; i < 2; ++i) {
            // Resetting the remembered values to -1 makes the comparison below fail, so the link
            // is rewritten unless its attribute, state and port are all -1.
            if (flags & kConvStatusForce) {
                e.shown_attr[i] = -1;
                e.shown_state[i] = -1;
                e.shown_port[i] = -1;
            }
            const qx::acb* a = e.link[i].get();
            qx::LinkSettings cfg;
            // A failed settings read falls back to default-constructed settings.
            if (QXSCommGetSettings(a, &cfg) < 0) cfg = qx::LinkSettings{};
            int state = QXSCommGetStatus(a);
            // A failed status query keeps the last shown state, so the failure alone causes no
            // redraw.
            if (state < 0) state = e.shown_state[i];
            // Polled from the start on: the time the link entered its state.
            if (state >= 0) {
                const bool hsms = (cfg.secsmode & qx::secsmode::kHsms) != 0;
                (void)NoteLinkState(i, hsms || state == qx::kSelected ? state : qx::kNotConnected,
                                    WallMs());
            }
            // With PORT 0 the port becomes known once the link listens.
            const int port = ListenPortShown(a, cfg);
            if (attributes[i] == e.shown_attr[i] && state == e.shown_state[i] &&
                port == e.shown_port[i]) {
                continue;
            }
            e.shown_attr[i] = attributes[i];
            e.shown_state[i] = state;
            e.shown_port[i] = port;
            Put(i == 0 ? text0 : text1, size, LinkText(cfg, port, attributes[i], state));
            // The stored text is read back from the buffer, so it holds the possibly truncated
            // text actually shown.
            SetLastStatusText(i, i == 0 ? text0 : text1);
            changed |= 1 << i;
        }
    } catch (...) {
        return qx::kNoMemory;
    }
    return changed;
}

// Both buffers are cleared first. With result 0, normal status texts are forced for both links,
// and null attributes count as 0. Otherwise startcode picks the one buffer that names the failure,
// and the other stays empty. Returns 0 whenever the arguments are valid, even if nothing was
// written.
int QXSConvStartMessages(const int attributes[2], char* text0, char* text1, int size, int result,
                         int startcode) noexcept {
    using namespace qx::conv;
    if (text0 == nullptr || text1 == nullptr || size <= 0) return qx::kInvalid;
    text0[0] = '\0';
    text1[0] = '\0';
    const auto sz = static_cast<std::size_t>(size);
    if (result == 0) {
        static const int kNone[2] = {0, 0};
        QXSConvStatusText(kConvStatusForce, attributes != nullptr ? attributes : kNone, text0,
                          text1, size);
        return 0;
    }
    try {
        switch (startcode) {
            case kConvOpen0Failed:
                std::snprintf(text0, sz, "SECS Initialize error (%d)", result);
                break;
            case kConvOpen1Failed:
                std::snprintf(text1, sz, "HSMS Initialize error (%d)", result);
                break;
            case kConvLink0NotSecs:
                std::snprintf(text0, sz, "Unmatch SECS parameter (%s 'SECSMODE')",
                              IniName(0).c_str());
                break;
            case kConvLink1NotHsms:
                std::snprintf(text1, sz, "Unmatch HSMS parameter (%s 'SECSMODE')",
                              IniName(1).c_str());
                break;
            case kConvCloseInProgress:
                std::snprintf(text0, sz, "Not conclude previous close process");
                break;
            case kConvNoMemory:
                std::snprintf(text0, sz, "Memory allocation error (%d)", result);
                break;
            default:
                break;  // 14 (no INI file) and unknown codes leave both texts empty
        }
    } catch (...) {
        return qx::kNoMemory;
    }
    return 0;
}
