// The trace files the live page offers for download: the *.trc files of the
// running links' TRCDIR and of its day folders. The list is made by the
// server; a download names an entry of it and never a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::ops {

struct TraceFile {
    int dir = 0;           // index into the folders the list was made from
    std::string name;      // relative to that folder: "th0001t.trc" or "261215/th0001t.trc"
    std::string path;      // full path, never shown
    std::uint64_t size = 0;
    std::int64_t mtime_s = 0;
};

// The trace files in the given folders (duplicates removed), by folder and name.
std::vector<TraceFile> ListTraceFiles(const std::vector<std::string>& dirs);
// The folders of both running links (empty while the converter does not run).
std::vector<std::string> RunningTraceDirs();
// The entry of a fresh list with exactly this folder index and name.
std::optional<TraceFile> FindTraceFile(const std::vector<std::string>& dirs, int dir,
                                       const std::string& name);
// [{"dir":0,"name":"...","size":n,"mtime":s},...]
std::string TraceListJson(const std::vector<TraceFile>& files);

}  // namespace qx::ops
