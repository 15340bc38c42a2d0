// Reading a link's settings without the block's layout: a plain copy of every
// key of its section (the re-readable ones as one reading of the file), taken
// from an open link or loaded from a file and section without opening anything.
#pragma once

#include <brevonix/acb_settings.h>
#include <brevonix/acb_types.h>
#include <brevonix/qxs_export.h>

#include <string>
#include <vector>

namespace qx {

// What a program may read of a link's settings. A value: it does not follow
// later reloads; take a new one for that.
struct QXS_EXPORT LinkSettings : ParamValues {};

// The lines of the library's parameter dump of `s`: "<ini> [<section>]", one
// line per key, 100 "-".
QXS_EXPORT std::vector<std::string> SettingsDumpLines(const LinkSettings& s);

}  // namespace qx

// The settings of `a` as it uses them now: the keys read at open and the
// current re-readable set. Returns 0, -22 for a null argument. Any thread may
// call it while another opens, closes or resets `a`.
QXS_EXPORT int QXSCommGetSettings(const qx::acb* a, qx::LinkSettings* out) noexcept;

// Reads the settings of `section` of `ini` as an open would (sections DEFAULT,
// SECSCOMMON, then `section`; null or empty: the library's defaults), without
// opening anything. Returns 0, -2 when the file cannot be opened, -12 without
// memory, -22 for a null output. A failed read leaves the defaults and the
// file and section names in `out`.
QXS_EXPORT int QXSCommLoadSettings(const char* ini, const char* section,
                                   qx::LinkSettings* out) noexcept;
