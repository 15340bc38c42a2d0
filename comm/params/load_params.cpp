// QXSLibLoadParams and QXSLibReloadParams.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "comm/block/modes.h"
#include "comm/params/param_keys.h"
#include "comm/params/qxslib.h"
#include "util/base/clock.h"
#include "util/base/path.h"
#include "util/base/result.h"
#include "util/base/text.h"
#include "util/ini/ini.h"

namespace qx {
namespace {

struct Entry {
    const ParamKey* key;
    std::string value;
};

// Copies text into a fixed field, cut to leave room for the terminating NUL.
void CopyCut(std::span<char> field, std::string_view text) noexcept {
    const std::size_t n = std::min(text.size(), field.size() - 1);
    std::memcpy(field.data(), text.data(), n);
    field[n] = '\0';
}

void Slashes(std::span<char> field) noexcept {
    std::replace(field.begin(), field.end(), '\\', '/');
}

// Every known key of the sections DEFAULT, SECSCOMMON and `section`, in file
// order, each section read alone. Returns 0 or the cursor's open failure.
int CollectEntries(const char* path, const char* section, std::vector<Entry>& out) {
    const std::array<const char*, 3> sections = {"DEFAULT", "SECSCOMMON", section};
    std::string sect;
    std::string key;
    std::string value;
    for (const char* name : sections) {
        IniCursor cursor;
        if (int rc = QXWIniOpen(&cursor, path, name); rc != 0) return rc < 0 ? rc : kNotFound;
        QXWIniSetFlags(&cursor, 0);
        while (QXWIniNext(&cursor, sect, key, value) == 0) {
            if (const ParamKey* k = FindParamKey(key)) out.push_back(Entry{k, value});
        }
        QXWIniClose(&cursor);
    }
    return kOk;
}

void Store(AcbParams& p, const ParamKey& k, const std::string& value) noexcept {
    switch (k.kind) {
        case ParamKind::kInt:
            p.*k.num = static_cast<int>(QXWTextToNumber(value.c_str(), 0));
            break;
        case ParamKind::kBits:
            p.*k.bits = static_cast<std::uint32_t>(QXWTextToNumber(value.c_str(), 0));
            break;
        case ParamKind::kText:
        case ParamKind::kPath:
            CopyCut(k.text(p), value);
            break;
        case ParamKind::kDevid:
            break;
    }
}

// A path key made absolute against the INI directory (empty: the directory).
void ResolvePath(const AcbParams& p, std::span<char> field) noexcept {
    char joined[kPathSize * 2];
    Slashes(field);
    const std::string given(field.data());
    if (QXSLibJoinPath(joined, sizeof joined, p.xdir, given.c_str()) >= 0) CopyCut(field, joined);
    Slashes(field);
}

void ResolvePaths(AcbParams& p, bool mdmssg_only) noexcept {
    if (!mdmssg_only) {
        ResolvePath(p, p.quedir);
        ResolvePath(p, p.trcdir);
    }
    ResolvePath(p, p.mdmssg);
}

// Adds the items of one DEVID value: numbers separated by commas or blanks;
// known ids are skipped, ids beyond XDEV dropped.
void CollectDevids(AcbParams& p, std::string_view list) {
    std::size_t pos = 0;
    while (pos < list.size()) {
        const std::size_t end = list.find_first_of(", \t", pos);
        const std::string item(list.substr(pos, end == std::string_view::npos ? end : end - pos));
        pos = end == std::string_view::npos ? list.size() : end + 1;
        if (item.empty()) continue;
        const int id = static_cast<int>(QXWTextToNumber(item.c_str(), 0));
        const auto used = p.devid.begin() + p.ndev;
        if (std::find(p.devid.begin(), used, id) != used) continue;
        if (p.ndev >= p.xdev) return;
        p.devid[static_cast<std::size_t>(p.ndev++)] = id;
    }
}

// The INI file's absolute directory, from the path as given and the current
// working directory.
void SetIniDirectory(AcbParams& p) noexcept {
    char cwd[kPathSize * 2];
    if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    char full[kPathSize * 3];
    if (QXSLibJoinPath(full, sizeof full, cwd, p.xini) < 0) {
        CopyCut(p.xdir, "");
        return;
    }
    CopyCut(p.xdir, QXWPathDir(full));
    Slashes(p.xdir);
}

int Load(acb& a, const char* ini, const char* section) {
    AcbParams& p = a;
    p = AcbParams{};
    SetParamDefaults(p);
    a.xid = 0;
    p.xtime = QXWTimeNow();

    CopyCut(p.xini, ini != nullptr && ini[0] != '\0' ? ini : kQxsDefaultIni);
    Slashes(p.xini);
    CopyCut(p.xsect, section != nullptr && section[0] != '\0' ? section : kQxsDefaultSection);
    SetIniDirectory(p);

    std::vector<Entry> entries;
    if (int rc = CollectEntries(p.xini, p.xsect, entries); rc != 0) return rc;
    for (const Entry& e : entries) Store(p, *e.key, e.value);
    ResolvePaths(p, false);

    p.xdev = std::max(p.xdev, 1);
    try {
        const auto n = static_cast<std::size_t>(p.xdev);
        p.devid.assign(n, 0);
        p.devst = std::vector<std::atomic<std::uint8_t>>(n);
        p.devss = std::vector<std::atomic<std::uint8_t>>(n);
    } catch (const std::bad_alloc&) {
        p.devid = std::vector<int>();
        p.devst = std::vector<std::atomic<std::uint8_t>>();
        p.devss = std::vector<std::atomic<std::uint8_t>>();
        return kNoMemory;
    }
    for (const Entry& e : entries) {
        if (e.key->kind == ParamKind::kDevid) CollectDevids(p, e.value);
    }
    return kOk;
}

int Reload(acb& a) {
    AcbParams& p = a;
    std::vector<Entry> entries;
    if (int rc = CollectEntries(p.xini, p.xsect, entries); rc != 0) return rc;
    for (const Entry& e : entries) {
        const ParamKey& k = *e.key;
        if (!k.reload) continue;
        if (k.bits == &AcbParams::secsmode || k.bits == &AcbParams::devmode) {
            const std::uint32_t mask =
                k.bits == &AcbParams::secsmode ? secsmode::kReloadMask : devmode::kReloadMask;
            const auto value = static_cast<std::uint32_t>(QXWTextToNumber(e.value.c_str(), 0));
            p.*k.bits = (p.*k.bits & ~mask) | (value & mask);
            continue;
        }
        Store(p, k, e.value);
    }
    ResolvePaths(p, true);
    return kOk;
}

}  // namespace
}  // namespace qx

int QXSLibLoadParams(qx::acb* a, const char* ini, const char* section) noexcept {
    if (a == nullptr) return qx::kInvalid;
    try {
        return qx::Load(*a, ini, section);
    } catch (const std::bad_alloc&) {
        return qx::kNoMemory;
    } catch (...) {
        return qx::kFailed;
    }
}

int QXSLibReloadParams(qx::acb* a) noexcept {
    if (a == nullptr) return qx::kInvalid;
    try {
        return qx::Reload(*a);
    } catch (const std::bad_alloc&) {
        return qx::kNoMemory;
    } catch (...) {
        return qx::kFailed;
    }
}
