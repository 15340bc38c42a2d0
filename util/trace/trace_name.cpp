/*
 * Builds trace file names and removes old generations. SplitName separates a known extension,
 * LayoutFor places the date as a subdirectory, a prefix or a suffix, and FileName adds a
 * four-digit generation. HighestGeneration scans a directory for the largest generation number in
 * use. A removal that fails is kept in a fixed process-wide table of four names, guarded by a
 * mutex, and retried by RetryPendingRemovals.
 */
#include "util/trace/trace_name.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "util/base/dir.h"

namespace qx::trace {

namespace {

// Matched without regard to case; a name with any other extension is kept whole as the stem.
constexpr const char* kKnownExtensions[] = {"trc", "log", "dat", "txt"};

struct PendingRemovals {
    std::mutex mutex;
    // An empty string marks a free slot.
    std::array<std::string, 4> names;
};

PendingRemovals& Pending() {
    static PendingRemovals pending;
    return pending;
}

std::string Yymmdd(int yymmdd) {
    char buf[16];
    // Always six digits with leading zeros: 50102 prints as 050102.
    std::snprintf(buf, sizeof buf, "%06d", yymmdd % 1000000);
    return buf;
}

}  // namespace

NameParts SplitName(std::string_view base_name) {
    const auto dot = base_name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string ext(base_name.substr(dot + 1));
        for (const char* known : kKnownExtensions) {
            if (strcasecmp(ext.c_str(), known) == 0) {
                // The extension keeps the caller's case: "App.LOG" splits into "App" and ".LOG".
                return {std::string(base_name.substr(0, dot)), "." + ext};
            }
        }
    }
    return {std::string(base_name), ""};
}

NameLayout LayoutFor(const NameParts& parts, int date_mode, int yymmdd) {
    // Mode 1 puts the date in a subdirectory, 2 before the stem and 3 after it; stem "app" in mode
    // 3 gives lead "app.<yymmdd>".
    switch (date_mode & 3) {
        case 1:
            return {Yymmdd(yymmdd), parts.stem, parts.ext};
        case 2:
            return {"", Yymmdd(yymmdd) + "." + parts.stem, parts.ext};
        case 3:
            return {"", parts.stem + "." + Yymmdd(yymmdd), parts.ext};
        default:
            return {"", parts.stem, parts.ext};
    }
}

std::string FileName(const NameLayout& layout, int generation) {
    std::string leaf = layout.lead;
    if (generation >= 0) {
        char gen[16];
        // Pads to four digits: generation 7 of "app" with ".trc" gives "app.0007.trc".
        std::snprintf(gen, sizeof gen, ".%04d", generation);
        leaf += gen;
    }
    leaf += layout.ext;
    return layout.subdir.empty() ? leaf : layout.subdir + "/" + leaf;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string path(dir);
    if (name.empty()) return path;
    // Adds a slash only when neither side already has one.
    if (path.back() != '/' && name.front() != '/') path += '/';
    path += name;
    return path;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(path, ec);
    // If the path cannot be made absolute, it is returned as given.
    return ec ? path : abs.lexically_normal().string();
}

int HighestGeneration(const std::string& directory, const NameLayout& layout) {
    const std::string dir = JoinPath(directory, layout.subdir);
    const std::string prefix = layout.lead + ".";
    const std::string pattern = prefix + "*" + layout.ext;
    QXWDir scan{};
    if (QXWDirOpen(&scan, dir.empty() ? "." : dir.c_str(), pattern.c_str()) != 0) return -1;
    int highest = -1;
    char name[4096];
    while (QXWDirNext(&scan, name, sizeof name) == 0) {
        std::string_view n(name);
        // Needs at least one character between the prefix and the extension.
        if (n.size() <= prefix.size() + layout.ext.size()) continue;
        if (n.substr(0, prefix.size()) != prefix) continue;
        if (n.substr(n.size() - layout.ext.size()) != layout.ext) continue;
        const std::string_view digits =
            n.substr(prefix.size(), n.size() - prefix.size() - layout.ext.size());
        // Only runs of up to nine digits count, so atoi stays within int: "app.0012.trc" yields
        // 12, while "app.old.trc" is skipped.
        bool all_digits = digits.size() <= 9;
        for (char c : digits)
            all_digits = all_digits && std::isdigit(static_cast<unsigned char>(c));
        if (!all_digits) continue;
        highest = std::max(highest, std::atoi(std::string(digits).c_str()));
    }
    QXWDirClose(&scan);
    return highest;
}

void RemoveOrRemember(const std::string& path) {
    // A file that is already gone counts as removed.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
    PendingRemovals& p = Pending();
    std::lock_guard lock(p.mutex);
    for (auto& slot : p.names) {
        // A name is never stored twice, and when all four slots are taken the name is dropped.
        if (slot == path) return;
    }
    for (auto& slot : p.names) {
        if (slot.empty()) {
            slot = path;
            return;
        }
    }
}

void RetryPendingRemovals() {
    PendingRemovals& p = Pending();
    std::lock_guard lock(p.mutex);
    for (auto& slot : p.names) {
        if (slot.empty()) continue;
        // Slots that still fail stay for the next retry.
        if (::unlink(slot.c_str()) == 0 || errno == ENOENT) slot.clear();
    }
}

int PendingRemovalCount() {
    PendingRemovals& p = Pending();
    std::lock_guard lock(p.mutex);
    int n = 0;
    for (const auto& slot : p.names) n += slot.empty() ? 0 : 1;
    return n;
}

}  // namespace qx::trace
