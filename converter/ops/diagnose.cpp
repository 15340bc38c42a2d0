/*
 * Builds a support bundle as a gzip tar archive. WriteDiagnostics makes a private scratch folder
 * and fills a folder named after the host and local time with the version, machine facts, settings
 * dumps and a note of what was left out. It copies the settings and newest trace files through a
 * Collector, which keeps to the size cap and refuses links. It then pre-creates the archive with
 * mode 0600 and runs tar over the folder. The scratch folder and everything in it are removed when
 * WriteDiagnostics returns, whether or not the archive was written.
 */
#include "converter/ops/diagnose.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "comm/api/link_settings.h"
#include "converter/core/conv_version.h"
#include "converter/ops/ops_settings.h"
#include "util/base/fd_handle.h"

// The process environment, handed unchanged to the spawned tar.
extern char** environ;

namespace qx::ops {
namespace {

namespace fs = std::filesystem;

// A private scratch folder (mode 0700, a name nobody could guess) removed with
// everything in it when the bundle is done.
class ScratchDir {
  public:
    explicit ScratchDir(const fs::path& parent) {
        // mkdtemp replaces the six X characters in place and creates the folder with mode 0700; on
        // failure path_ stays empty and ok() reports it.
        std::string pattern = (parent / "brevonix-diagnose-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        // Errors are ignored so that cleanup never throws from the destructor.
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    [[nodiscard]] bool ok() const { return !path_.empty(); }
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Files taken into the bundle: within the size cap, never through a symbolic
// link; what was left out is remembered with the reason.
class Collector {
  public:
    // left_ is the byte budget still free across every file taken.
    Collector(std::uintmax_t cap, bool bodies) : left_(cap), bodies_(bodies) {}

    void Take(const fs::path& from, const fs::path& to, bool trace = false) {
        // O_NOFOLLOW makes a link fail with ELOOP instead of being read, and O_NONBLOCK keeps the
        // open from hanging on a FIFO or device before fstat rejects it.
        FdHandle in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                                             O_NONBLOCK));
        struct stat st{};
        if (!in) {
            // Other open failures, such as a missing file, leave no note.
            if (errno == ELOOP) Skip(from, "a symbolic link, not followed");
            return;
        }
        if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            Skip(from, "not a regular file");
            return;
        }
        const auto size = static_cast<std::uintmax_t>(st.st_size);
        // The cap is checked against the file's full size, before any trace bodies are stripped.
        if (size > left_) {
            Skip(from, std::to_string(size) + " bytes, over the size cap");
            return;
        }
        std::string text;
        text.resize(static_cast<std::size_t>(size));
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(in.get(), text.data() + got, text.size() - got);
            // A file that turns out shorter ends the loop early, and only the bytes actually read
            // are kept.
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        if (trace && !bodies_) text = WithoutBodies(text);
        // The budget shrinks by what is actually written, so stripped traces cost less; min keeps
        // it from wrapping below zero.
        left_ -= std::min<std::uintmax_t>(left_, text.size());
        // O_EXCL refuses to write over anything already at the destination, so a second file of
        // the same name in one folder is noted as cannot be copied.
        FdHandle out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600));
        if (!out || ::write(out.get(), text.data(), text.size()) !=
                        static_cast<ssize_t>(text.size()))
            Skip(from, "cannot be copied");
    }
    void Skip(const fs::path& what, const std::string& why) {
        skipped_ += what.string() + ": " + why + "\n";
    }
    [[nodiscard]] const std::string& skipped() const { return skipped_; }

  private:
    // Drops the lines of message bodies: the listing and the dump (levels 7
    // and 8) and the SECS-I block lines; headers and every other line stay.
    static std::string WithoutBodies(const std::string& text) {
        // Captures a one- or two-digit level and a two-letter category that follow a colon-free
        // prefix ending in a space, colon, plus or minus; lines without that shape are always
        // kept.
        static const std::regex kLevel(R"(^[^:]*?[ :+\-]\s*(\d{1,2}):([A-Z]{2}):)");
        std::string out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, kLevel)) {
                const int level = std::stoi(m[1].str());
                const std::string cat = m[2].str();
                // Levels 7 and above are dropped whatever their category.
                if (level >= 7) continue;
                if ((cat == "RT" || cat == "ST") && line.find("LEN=") != std::string::npos)
                    continue;
                const auto end = static_cast<std::size_t>(m.position(0) + m.length(0));
                // An RT or ST line whose text after the match starts with a space continues a
                // block's bytes and is dropped too.
                if ((cat == "RT" || cat == "ST") && end < line.size() && line[end] == ' ')
                    continue;  // block bytes continued
            }
            out += line;
            out += '\n';
        }
        return out;
    }

    std::uintmax_t left_;
    bool bodies_;
    std::string skipped_;
};

std::string ExecutableDir() {
    std::error_code ec;
    // Falls back to the current folder when the link cannot be read.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

std::string Stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    // Year through second with no separators, so bundle names sort in time order.
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
    return text;
}

std::string Slurp(const fs::path& p) {
    // A file that cannot be opened yields an empty string, so its section prints empty.
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string MachineText() {
    std::ostringstream s;
    utsname u{};
    if (::uname(&u) == 0)
        s << "kernel: " << u.sysname << ' ' << u.release << ' ' << u.version << ' ' << u.machine
          << "\nhost: " << u.nodename << '\n';
    s << "\n[/etc/os-release]\n" << Slurp("/etc/os-release");
    s << "\n[serial devices]\n";
    std::error_code ec;
    std::vector<std::string> devices;
    // Names starting with any of the usual serial prefixes are listed; the shared error code lets
    // a missing folder simply skip its loop.
    for (const auto& e : fs::directory_iterator("/dev", ec)) {
        const std::string name = e.path().filename().string();
        for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "rfcomm"}) {
            if (name.rfind(prefix, 0) == 0) devices.push_back(e.path().string());
        }
    }
    // The stable by-id names are listed with the device each one points to.
    for (const auto& e : fs::directory_iterator("/dev/serial/by-id", ec))
        devices.push_back(e.path().string() + " -> " + fs::read_symlink(e.path(), ec).string());
    std::sort(devices.begin(), devices.end());
    for (const auto& d : devices) s << d << '\n';
    s << "\n[uptime]\n" << Slurp("/proc/uptime");
    // Only the first 400 characters of meminfo are kept.
    s << "\n[memory]\n" << Slurp("/proc/meminfo").substr(0, 400);
    return s.str();
}

// The newest `n` trace files (*.trc and their generations) of a folder.
std::vector<fs::path> NewestTraces(const fs::path& dir, int n) {
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    std::error_code ec;
    // Folder links are not entered; file links are left to the collector.
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Links and regular files pass; the loop stops at the first iteration error and keeps what
        // it found so far.
        if (!it->is_symlink(ec) && !it->is_regular_file(ec)) continue;
        const std::string name = it->path().filename().string();
        // Any name containing .trc counts, which takes in rotated generations with a suffix after
        // it.
        if (name.find(".trc") == std::string::npos) continue;
        // A link gets the latest possible time, so it sorts first and reaches the collector, which
        // refuses it and names it among the files left out.
        const auto when = it->symlink_status(ec).type() == fs::file_type::symlink
                              ? fs::file_time_type::max()
                              : it->last_write_time(ec);
        files.emplace_back(when, it->path());
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> out;
    for (std::size_t i = 0; i < files.size() && static_cast<int>(i) < n; ++i)
        out.push_back(files[i].second);
    return out;
}

int RunTar(const fs::path& archive, const fs::path& parent, const std::string& folder) {
    const std::string a = archive.string();
    const std::string p = parent.string();
    std::vector<const char*> argv = {"tar",     "-czf",         a.c_str(), "-C",
                                     p.c_str(), folder.c_str(), nullptr};
    pid_t pid = -1;
    // posix_spawnp looks tar up on PATH; -C makes the archive hold the bundle folder itself as its
    // top entry.
    if (posix_spawnp(&pid, "tar", nullptr, nullptr, const_cast<char* const*>(argv.data()),
                     environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // Returns tar's exit code, or -1 when spawning or waiting failed or tar was ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string DiagnosticsContents(bool bodies) {
    return std::string(
               "The diagnostics bundle holds: the settings files (with the peers' host "
               "names and addresses), the effective settings of both links, this machine's "
               "host name, kernel, system and serial devices, and the newest trace files of "
               "both links") +
           (bodies ? " with the message bodies they recorded (--no-bodies leaves those out).\n"
                   : " without message bodies (headers and protocol lines kept).\n");
}

std::string WriteDiagnostics(const DiagnoseRequest& r, std::ostream& err) {
    const std::string ini = r.ini.empty() ? ExecutableDir() + "/Brevonix.ini" : r.ini;
    const std::string sections[2] = {r.secs.empty() ? "SECS" : r.secs,
                                     r.hsms.empty() ? "HSMS" : r.hsms};
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    // The host and local time in the name keep bundles from several machines or runs apart; the
    // name serves both the folder inside the archive and the archive itself.
    const std::string name = std::string("brevonix-diagnose-") + host + "-" + Stamp();
    const fs::path outDir = r.out_dir.empty() ? fs::current_path() : fs::path(r.out_dir);
    const fs::path archive = outDir / (name + ".tar.gz");

    std::error_code ec;
    const ScratchDir scratch(fs::temp_directory_path(ec));
    if (!scratch.ok()) {
        err << "cannot make a private scratch folder in " << fs::temp_directory_path(ec).string()
            << "\n";
        return {};
    }
    const fs::path root = scratch.path() / name;
    fs::create_directories(root / "settings");
    fs::create_directories(root / "traces");
    Collector take(r.size_cap, r.bodies);

    std::ofstream(root / "version.txt")
        << "Brevonix Version " << conv::kConvVersion << "  " << conv::kConvDate << '\n';
    std::ofstream(root / "machine.txt") << MachineText();
    take.Take(ini, root / "settings" / fs::path(ini).filename());
    // The settings check is a writer supplied by the caller; an empty function skips
    // settings-check.txt.
    if (r.settings_check) {
        std::ofstream check(root / "settings-check.txt");
        r.settings_check(check);
    }

    std::ofstream params(root / "parameters.txt");
    const OpsSettings ops = ReadOpsSettings(ini);
    params << "[" << kConverterSection << "] METRICS=" << ops.metrics
           << " STUCKTIME=" << ops.stuck_seconds << "\n\n";
    std::set<fs::path> traced;
    for (int i = 0; i < 2; ++i) {
        LinkSettings a;
        const int rc = QXSCommLoadSettings(ini.c_str(), sections[i].c_str(), &a);
        // A section that fails to load is noted with its code, and the other link still goes
        // ahead.
        if (rc < 0) {
            params << "[" << sections[i] << "] cannot be read (" << rc << ")\n";
            continue;
        }
        for (const std::string& line : SettingsDumpLines(a)) params << line << '\n';
        params << '\n';
        // An empty mdmssg leaves no extra file to take.
        if (a.mdmssg[0] != '\0')
            take.Take(a.mdmssg, root / "settings" / fs::path(a.mdmssg).filename());
        // When both links share a trace folder, its files are taken only once.
        if (traced.insert(fs::path(a.trcdir)).second) {
            for (const fs::path& f : NewestTraces(a.trcdir, r.trace_files)) {
                // Paths relative to the trace folder keep its subfolders inside traces/.
                const fs::path rel = fs::relative(f, a.trcdir, ec);
                fs::create_directories((root / "traces" / rel).parent_path(), ec);
                take.Take(f, root / "traces" / rel, true);
            }
        }
    }
    params.close();
    // Written last, so it lists every skip from both the settings and the trace files.
    std::ofstream(root / "contents.txt")
        << DiagnosticsContents(r.bodies) << "\nLeft out:\n"
        << (take.skipped().empty() ? std::string("nothing\n") : take.skipped());

    // The archive is made here first, only by this program and readable by its
    // owner alone; tar then writes into it.
    FdHandle made(::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0600));
    if (!made) {
        err << "cannot create " << archive.string() << " (" << std::strerror(errno) << ")\n";
        return {};
    }
    // Closed before tar runs so that tar writes into this file; the O_EXCL above fails if
    // anything, a link included, already has that name.
    made.reset();
    if (const int rc = RunTar(archive, scratch.path(), name); rc != 0) {
        err << "cannot write " << archive.string() << " (tar ended with " << rc << ")\n";
        // A failed tar leaves no partial archive behind.
        fs::remove(archive, ec);
        return {};
    }
    return archive.string();
}

}  // namespace qx::ops
