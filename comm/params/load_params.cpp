// QXSLibLoadParams and QXSLibReloadParams.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "comm/block/modes.h"
#include "comm/block/view_lock.h"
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

// Copies text into a fixed field; false (field unchanged) when it does not
// fit with its terminating NUL.
[[nodiscard]] bool CopyFits(std::span<char> field, std::string_view text) noexcept {
    if (text.size() >= field.size()) return false;
    std::memcpy(field.data(), text.data(), text.size());
    field[text.size()] = '\0';
    return true;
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

// Stores one value; -7 when a text is longer than its field.
int Store(ParamValues& p, const ParamKey& k, const std::string& value) noexcept {
    switch (k.kind) {
        case ParamKind::kInt:
            p.*k.num = static_cast<int>(QXWTextToNumber(value.c_str(), 0));
            break;
        case ParamKind::kBits:
            p.*k.bits = static_cast<std::uint32_t>(QXWTextToNumber(value.c_str(), 0));
            break;
        case ParamKind::kText:
        case ParamKind::kPath:
            if (!CopyFits(k.text(p), value)) return kTooLarge;
            break;
        case ParamKind::kDevid:
            break;
    }
    return kOk;
}

// A path key made absolute against the INI directory (empty: the directory);
// -7 when the absolute path does not fit the field.
int ResolvePath(const ParamValues& p, std::span<char> field) noexcept {
    char joined[kPathSize * 2];
    Slashes(field);
    const std::string given(field.data());
    if (QXSLibJoinPath(joined, sizeof joined, p.xdir, given.c_str()) < 0 ||
        !CopyFits(field, joined)) {
        return kTooLarge;
    }
    Slashes(field);
    return kOk;
}

int ResolvePaths(ParamValues& p, bool mdmssg_only) noexcept {
    if (!mdmssg_only) {
        if (int rc = ResolvePath(p, p.quedir); rc != 0) return rc;
        if (int rc = ResolvePath(p, p.trcdir); rc != 0) return rc;
    }
    return ResolvePath(p, p.mdmssg);
}

// Adds the items of one DEVID value: numbers separated by commas or blanks;
// known ids are skipped, ids beyond XDEV dropped.
void CollectDevids(ParamValues& p, std::string_view list) {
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
int SetIniDirectory(ParamValues& p) noexcept {
    char cwd[kPathSize * 2];
    if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    char full[kPathSize * 3];
    if (QXSLibJoinPath(full, sizeof full, cwd, p.xini) < 0 || !CopyFits(p.xdir, QXWPathDir(full))) {
        return kTooLarge;
    }
    Slashes(p.xdir);
    return kOk;
}

// Reads the whole parameter set into `p`.
int Read(ParamValues& p, const char* ini, const char* section) {
    SetParamDefaults(p);
    p.xtime = QXWTimeNow();
    if (!CopyFits(p.xini, ini != nullptr && ini[0] != '\0' ? ini : kQxsDefaultIni) ||
        !CopyFits(p.xsect,
                  section != nullptr && section[0] != '\0' ? section : kQxsDefaultSection)) {
        return kTooLarge;
    }
    Slashes(p.xini);
    if (int rc = SetIniDirectory(p); rc != 0) return rc;

    std::vector<Entry> entries;
    if (int rc = CollectEntries(p.xini, p.xsect, entries); rc != 0) return rc;
    for (const Entry& e : entries) {
        if (int rc = Store(p, *e.key, e.value); rc != 0) return rc;
    }
    if (int rc = ResolvePaths(p, false); rc != 0) return rc;

    p.xdev = std::max(p.xdev, 1);
    try {
        p.devid.assign(static_cast<std::size_t>(p.xdev), 0);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    for (const Entry& e : entries) {
        if (e.key->kind == ParamKind::kDevid) CollectDevids(p, e.value);
    }
    return kOk;
}

int Load(acb& a, const char* ini, const char* section) {
    AcbParams& p = a;
    a.xid = 0;
    auto values = std::make_unique<ParamValues>();
    int rc = Read(*values, ini, section);
    std::vector<std::atomic<std::uint8_t>> devst;
    std::vector<std::atomic<std::uint8_t>> devss;
    if (rc == kOk) {
        try {
            const auto n = static_cast<std::size_t>(values->xdev);
            devst = std::vector<std::atomic<std::uint8_t>>(n);
            devss = std::vector<std::atomic<std::uint8_t>>(n);
        } catch (const std::bad_alloc&) {
            values->devid = std::vector<int>();
            devst = std::vector<std::atomic<std::uint8_t>>();
            rc = kNoMemory;
        }
    }
    // Readers of the block's status and settings see the old keys or the new.
    const auto change = ChangeBlockView(&a);
    p.devst = std::move(devst);
    p.devss = std::move(devss);
    // A failed load still leaves the defaults and the file and section names.
    static_cast<AcbFixedParams&>(p) = std::move(static_cast<AcbFixedParams&>(*values));
    p.PublishSettings(*values);
    return rc;
}

// Builds the next settings from the current ones and the file's re-readable
// keys, then publishes them; a failed read leaves the current set in place.
int Reload(acb& a) {
    AcbParams& p = a;
    auto next = std::make_unique<ParamValues>();
    std::memcpy(next->xini, p.xini, sizeof next->xini);
    std::memcpy(next->xsect, p.xsect, sizeof next->xsect);
    std::memcpy(next->xdir, p.xdir, sizeof next->xdir);
    static_cast<AcbSettings&>(*next) = *p.Settings();
    std::vector<Entry> entries;
    if (int rc = CollectEntries(next->xini, next->xsect, entries); rc != 0) return rc;
    for (const Entry& e : entries) {
        const ParamKey& k = *e.key;
        if (!k.reload) continue;
        if (k.bits == &ParamValues::secsmode || k.bits == &ParamValues::devmode) {
            const std::uint32_t mask =
                k.bits == &ParamValues::secsmode ? secsmode::kReloadMask : devmode::kReloadMask;
            const auto value = static_cast<std::uint32_t>(QXWTextToNumber(e.value.c_str(), 0));
            (*next).*k.bits = ((*next).*k.bits & ~mask) | (value & mask);
            continue;
        }
        if (int rc = Store(*next, k, e.value); rc != 0) return rc;
    }
    if (int rc = ResolvePaths(*next, true); rc != 0) return rc;
    p.PublishSettings(*next);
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

namespace qx {

int LoadParamValues(ParamValues& p, const char* ini, const char* section) noexcept {
    try {
        return Read(p, ini, section);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kFailed;
    }
}

}  // namespace qx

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
