// Setters of the link state `xstat` and the per-device states `devst` of an
// application's block. Each change is reported once to the user trace as a
// "Status change" line (category "CT", level 2).
#pragma once

#include <cstddef>

#include "comm/block/acb.h"

namespace qx {

// Sets the link state and every device state to v (left alone when the
// in-process engine owns them, open mode kOpenInProcess), reports the
// change, sets `ustat` to v and, for v 0, zeroes `devud`.
void SetLinkState(acb& a, int v) noexcept;

// HSMS-GS: sets device index i (ignored when out of range) to v and derives
// `xstat` from all devices, then reports. Other links: SetLinkState(a, v).
void SetDeviceState(acb& a, int i, int v) noexcept;

// HSMS-GS: derives `xstat` from the first `count` device states: selected when
// any is, else selecting when any is, else connected when all (at least one) are
// connected or deselecting, else `fallback` when positive (else left alone).
void SummariseDeviceStates(acb& a, std::size_t count, int fallback) noexcept;

// Ends one session of HSMS-GS (the link drops to 0 once no device is selecting
// or selected), or the whole link in every other case.
void DeselectDevice(acb& a, int i) noexcept;

// Writes the "Status change" line when `xstat` or a `devst` entry differs from
// its last reported value, then records the current values as reported.
void ReportStateChange(acb& a) noexcept;

// True when the in-process engine writes `xstat` and `devst` of this
// application's block (HSMS, open mode kOpenInProcess).
bool EngineOwnsStates(const acb& a) noexcept;

// True for HSMS-GS: HSMS with SECSMODE 0x8000.
bool IsMultiSession(const acb& a) noexcept;

}  // namespace qx
