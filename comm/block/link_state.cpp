/*
 * Keeps the link state `xstat` and the per-device states `devst` of a block in step, and reports
 * each change once to the user trace. SetLinkState and SetDeviceState write the states, unless the
 * in-process engine owns them. They then call ReportStateChange, which compares the states with
 * the last reported ones (`sstat`, `devss`), writes one line and records the current values as
 * reported, and then they wake `statewake`. For HSMS-GS, SummariseDeviceStates derives `xstat`
 * from the device states. DeselectDevice builds on both setters to end one session or the whole
 * link.
 */
#include "comm/block/link_state.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "comm/block/modes.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

// The status line stops taking device entries once it reaches this length.
constexpr std::size_t kStatusLineLimit = 225;

bool IsHsms(const acb& a) noexcept {
    return (a.Settings()->secsmode & secsmode::kHsms) != 0;
}

// Devices that take part in derivation and reporting: the configured ones, or
// every slot when no device list is configured.
std::size_t DeviceCount(const acb& a) noexcept {
    // Both vectors bound the count so every index is valid in `devst` and `devss`; `ndev` caps it
    // further, e.g. ndev 3 with 8 slots gives 3, ndev 0 gives 8.
    std::size_t slots = std::min(a.devst.size(), a.devss.size());
    if (a.ndev > 0) return std::min(static_cast<std::size_t>(a.ndev), slots);
    return slots;
}

int DeviceIdAt(const acb& a, std::size_t i) noexcept {
    // The configured id is read only when i is below both the `devid` size and `ndev`; otherwise
    // the slot index stands as the id.
    return i < a.devid.size() && static_cast<int>(i) < a.ndev ? a.devid[i] : static_cast<int>(i);
}

void Append(std::string& line, const char* format, int x, int y = 0, int z = 0) {
    char piece[64];
    // snprintf returns the length it would have written, so the append is clamped to what fits in
    // `piece`; formats that use fewer than three numbers ignore the rest.
    int n = std::snprintf(piece, sizeof piece, format, x, y, z);
    if (n > 0) line.append(piece, std::min(static_cast<std::size_t>(n), sizeof piece - 1));
}

}  // namespace

// With the in-process engine the engine itself writes xstat and devst into the
// application's block; the setters then only report.
bool EngineOwnsStates(const acb& a) noexcept {
    return IsHsms(a) && EngineWritesAppStates(a.omode);
}

bool IsMultiSession(const acb& a) noexcept {
    return IsHsms(a) && (a.Settings()->secsmode & secsmode::kMultiSession) != 0;
}

void ReportStateChange(acb& a) noexcept {
    const bool multi = IsMultiSession(a);
    // A single-session link compares only `xstat`; its device loop runs zero times.
    const std::size_t n = multi ? DeviceCount(a) : 0;
    const int xstat = a.xstat.load();
    const int sstat = a.sstat.load();
    int changed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (a.devst[i].load() != a.devss[i].load()) ++changed;
    }
    // Nothing differs: no line is written and nothing is recorded as reported.
    if (xstat == sstat && changed == 0) return;

    try {
        std::string line = "Status change ";
        if (xstat != sstat) {
            // The bracket holds -1 when `xstat` changed, else the number of changed devices, e.g.
            // "[  2] xstat=3   ".
            Append(line, "[%3d] xstat=%d->%d", -1, sstat, xstat);
        } else {
            Append(line, "[%3d] xstat=%d   ", changed, xstat);
        }
        if (multi) {
            line += "  devst=";
            // The limit is checked before each entry, so the last entry taken may carry the line
            // past 225 characters.
            for (std::size_t i = 0; i < n && line.size() < kStatusLineLimit; ++i) {
                if (i > 0) line += ", ";
                const int now = a.devst[i].load();
                const int was = a.devss[i].load();
                if (now == was) {
                    Append(line, "0x%04x:%d", DeviceIdAt(a, i), now);
                } else {
                    Append(line, "0x%04x:%d->%d", DeviceIdAt(a, i), was, now);
                }
            }
        }
        QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcu, 0, 2, "CT", "%s", line.c_str());
    } catch (...) {
        // Out of memory while formatting: the report is lost, the states are not.
    }

    // Runs even when formatting failed, so a lost report is not repeated on the next call.
    a.sstat.store(xstat);
    for (std::size_t i = 0; i < std::min(a.devst.size(), a.devss.size()); ++i) {
        a.devss[i].store(a.devst[i].load());
    }
}

void SetLinkState(acb& a, int v) noexcept {
    if (!EngineOwnsStates(a)) {
        // Every slot is written, not only the first DeviceCount ones.
        for (auto& d : a.devst) d.store(static_cast<std::uint8_t>(v));
        a.xstat.store(v);
    }
    // Runs even when the engine owns the states, so the engine's own writes get reported.
    ReportStateChange(a);
    // `ustat` takes v in both cases.
    a.ustat.store(v);
    if (v == 0) {
        for (auto& d : a.devud) d.store(0);
    }
    // The wake comes after every store, so a woken waiter reads the new values.
    a.statewake.Wake();
}

void SummariseDeviceStates(acb& a, std::size_t count, int fallback) noexcept {
    bool any_selected = false;
    bool any_selecting = false;
    bool all_connected = true;
    const std::size_t n = std::min(count, a.devst.size());
    for (std::size_t k = 0; k < n; ++k) {
        const int s = a.devst[k].load();
        any_selected |= s == kSelected;
        any_selecting |= s == kSelecting;
        // Deselecting counts as connected here: states {1, 4} give connected, {1, 0} do not.
        all_connected &= s == kConnected || s == kDeselecting;
    }
    if (any_selected) {
        a.xstat.store(kSelected);
    } else if (any_selecting) {
        a.xstat.store(kSelecting);
    } else if (n > 0 && all_connected) {
        a.xstat.store(kConnected);
    } else if (fallback > 0) {
        a.xstat.store(fallback);
    }
}

void SetDeviceState(acb& a, int i, int v) noexcept {
    if (!IsMultiSession(a)) {
        SetLinkState(a, v);
        return;
    }
    if (!EngineOwnsStates(a)) {
        // An out-of-range i changes no device, but the summary and the report still run.
        if (i >= 0 && static_cast<std::size_t>(i) < a.devst.size()) {
            a.devst[static_cast<std::size_t>(i)].store(static_cast<std::uint8_t>(v));
        }
        SummariseDeviceStates(a, DeviceCount(a), v);
    }
    ReportStateChange(a);
    a.statewake.Wake();
}

void DeselectDevice(acb& a, int i) noexcept {
    // With kSeparateWhole set, even HSMS-GS ends the whole link.
    if (IsMultiSession(a) && (a.Settings()->secsmode & secsmode::kSeparateWhole) == 0) {
        // This runs first so that the scan below already sees device i as connected.
        SetDeviceState(a, i, kConnected);
        bool active = false;
        for (std::size_t k = 0; k < DeviceCount(a); ++k) {
            const int s = a.devst[k].load();
            active |= s == kSelecting || s == kSelected;
        }
        // E.g. devices {3, 2}: deselecting device 0 gives {1, 2}, and the link stays; then
        // deselecting device 1 gives {1, 1}, and the link drops to 0.
        if (!active) SetLinkState(a, kNotConnected);
        return;
    }
    SetLinkState(a, kNotConnected);
}

}  // namespace qx
