/*
 * Lists the .trc files in the links' trace folders, both directly and one level down in six-digit
 * day folders, and turns the list into JSON. Each entry keeps its folder's index in the given list
 * and a name relative to that folder. FindTraceFile lists again and must match both, so the path
 * it returns always comes from a listing, never from the requested name.
 */
#include "converter/ops/trace_files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "comm/api/link_settings.h"
#include "converter/core/qxsconv.h"
#include "converter/ops/json_text.h"

namespace qx::ops {
namespace {

namespace fs = std::filesystem;

bool IsTraceName(const std::string& name) {
    // A name must be longer than ".trc" and end with it, case-sensitive, so "x.trc" counts and
    // "X.TRC" does not.
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".trc") == 0;
}

// A day folder of the trace writer: six digits (YYMMDD).
bool IsDayFolder(const std::string& name) {
    return name.size() == 6 && std::all_of(name.begin(), name.end(),
                                           [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t Seconds(fs::file_time_type t) {
    using namespace std::chrono;
    // The file clock need not be the system clock, so the time is shifted by the difference
    // between the two clocks' current times and cut to whole seconds.
    const auto sys = time_point_cast<seconds>(t - fs::file_time_type::clock::now() +
                                              system_clock::now());
    return sys.time_since_epoch().count();
}

void AddFile(std::vector<TraceFile>& out, int dir, const fs::directory_entry& e,
             const std::string& name) {
    std::error_code ec;
    // Anything that is not a regular file, or whose type cannot be read, is skipped.
    if (!e.is_regular_file(ec) || ec) return;
    TraceFile f;
    f.dir = dir;
    f.name = name;
    f.path = e.path().string();
    f.size = e.file_size(ec);
    f.mtime_s = Seconds(e.last_write_time(ec));
    out.push_back(std::move(f));
}

}  // namespace

std::vector<TraceFile> ListTraceFiles(const std::vector<std::string>& dirs) {
    std::vector<TraceFile> out;
    for (std::size_t d = 0; d < dirs.size(); ++d) {
        std::error_code ec;
        // A folder that cannot be opened yields no entries, and only one level of day folders is
        // searched.
        for (const auto& e : fs::directory_iterator(dirs[d], ec)) {
            const std::string name = e.path().filename().string();
            if (IsTraceName(name)) {
                AddFile(out, static_cast<int>(d), e, name);
            } else if (IsDayFolder(name) && e.is_directory(ec)) {
                std::error_code ec2;
                for (const auto& f : fs::directory_iterator(e.path(), ec2)) {
                    const std::string inner = f.path().filename().string();
                    if (IsTraceName(inner)) AddFile(out, static_cast<int>(d), f, name + "/" + inner);
                }
            }
        }
    }
    std::sort(out.begin(), out.end(), [](const TraceFile& a, const TraceFile& b) {
        // Sorting by folder index first keeps each folder's entries together; within a folder,
        // plain string order puts "261215/..." before names that start with a letter.
        return a.dir != b.dir ? a.dir < b.dir : a.name < b.name;
    });
    return out;
}

std::vector<std::string> RunningTraceDirs() {
    std::vector<std::string> dirs;
    for (int i = 0; i < 2; ++i) {
        LinkSettings s;
        if (QXSCommGetSettings(QXSConvLink(i), &s) != 0 || s.trcdir[0] == '\0') continue;
        std::error_code ec;
        // Canonical paths let two links that name the same folder differently share one entry; if
        // that fails, the setting's text is used.
        const std::string dir = fs::weakly_canonical(fs::path(s.trcdir), ec).string();
        const std::string use = ec ? std::string(s.trcdir) : dir;
        if (std::find(dirs.begin(), dirs.end(), use) == dirs.end()) dirs.push_back(use);
    }
    return dirs;
}

std::optional<TraceFile> FindTraceFile(const std::vector<std::string>& dirs, int dir,
                                       const std::string& name) {
    for (TraceFile& f : ListTraceFiles(dirs)) {
        if (f.dir == dir && f.name == name) return std::move(f);
    }
    return std::nullopt;
}

std::string TraceListJson(const std::vector<TraceFile>& files) {
    std::string out = "[";
    for (const TraceFile& f : files) {
        if (out.size() > 1) out += ',';
        out += "{\"dir\":" + std::to_string(f.dir) + ",\"name\":" + JsonQuoted(f.name) +
               ",\"size\":" + std::to_string(f.size) + ",\"mtime\":" + std::to_string(f.mtime_s) +
               "}";
    }
    return out + "]";
}

}  // namespace qx::ops
