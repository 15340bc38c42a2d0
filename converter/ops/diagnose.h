// The diagnostics bundle: one .tar.gz with what whoever supports a user needs
// to look at a converter: the version, the settings files, the effective
// settings as --check prints them, the parameter dump
// of both links, the newest trace files of both links and the machine's
// basics (kernel, system, serial devices present). It is built in a private
// scratch folder (mkdtemp), follows no symbolic link, stays under a size cap
// (what was left out is named in the bundle) and is written mode 0600.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace qx::ops {

struct DiagnoseRequest {
    std::string ini;       // settings file (empty: Brevonix.ini next to the program)
    std::string secs;      // section of link 0 (empty: "SECS")
    std::string hsms;      // section of link 1 (empty: "HSMS")
    std::string out_dir;   // where the archive goes (empty: the current directory)
    int trace_files = 10;  // newest trace files taken from each link's trace folder
    bool bodies = true;    // false: trace lines of message bodies are left out
    std::uintmax_t size_cap = 64u << 20;  // bytes of files taken, at most
    // Prints the effective settings (as --check does) into the bundle; may be empty.
    std::function<void(std::ostream&)> settings_check;
};

// What a bundle holds, in words, said before it is written.
std::string DiagnosticsContents(bool bodies);

// Writes the bundle; returns its path, or "" with the reason written to `err`.
std::string WriteDiagnostics(const DiagnoseRequest& request, std::ostream& err);

}  // namespace qx::ops
