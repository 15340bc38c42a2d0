#include "converter/ops/diagnose.h"

#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

extern char** environ;

namespace qx::ops {
namespace {

namespace fs = std::filesystem;

// A scratch folder removed with everything in it when the bundle is done.
class ScratchDir {
  public:
    explicit ScratchDir(fs::path p) : path_(std::move(p)) { fs::create_directories(path_); }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string ExecutableDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

std::string Stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
    return text;
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void CopyIfThere(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::is_regular_file(from, ec))
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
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
    for (const auto& e : fs::directory_iterator("/dev", ec)) {
        const std::string name = e.path().filename().string();
        for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "rfcomm"}) {
            if (name.rfind(prefix, 0) == 0) devices.push_back(e.path().string());
        }
    }
    for (const auto& e : fs::directory_iterator("/dev/serial/by-id", ec))
        devices.push_back(e.path().string() + " -> " + fs::read_symlink(e.path(), ec).string());
    std::sort(devices.begin(), devices.end());
    for (const auto& d : devices) s << d << '\n';
    s << "\n[uptime]\n" << Slurp("/proc/uptime");
    s << "\n[memory]\n" << Slurp("/proc/meminfo").substr(0, 400);
    return s.str();
}

// The newest `n` trace files (*.trc and their generations) of a folder.
std::vector<fs::path> NewestTraces(const fs::path& dir, int n) {
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string name = it->path().filename().string();
        if (name.find(".trc") == std::string::npos) continue;
        files.emplace_back(it->last_write_time(ec), it->path());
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
    if (posix_spawnp(&pid, "tar", nullptr, nullptr, const_cast<char* const*>(argv.data()),
                     environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string WriteDiagnostics(const DiagnoseRequest& r, std::ostream& err) {
    const std::string ini = r.ini.empty() ? ExecutableDir() + "/Brevonix.ini" : r.ini;
    const std::string sections[2] = {r.secs.empty() ? "SECS" : r.secs,
                                     r.hsms.empty() ? "HSMS" : r.hsms};
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    const std::string name = std::string("brevonix-diagnose-") + host + "-" + Stamp();
    const fs::path outDir = r.out_dir.empty() ? fs::current_path() : fs::path(r.out_dir);
    const fs::path archive = outDir / (name + ".tar.gz");

    std::error_code ec;
    const ScratchDir scratch(fs::temp_directory_path(ec) /
                             (name + "-" + std::to_string(::getpid())));
    const fs::path root = scratch.path() / name;
    fs::create_directories(root / "settings");
    fs::create_directories(root / "traces");

    std::ofstream(root / "version.txt")
        << "Brevonix Version " << conv::kConvVersion << "  " << conv::kConvDate << '\n';
    std::ofstream(root / "machine.txt") << MachineText();
    CopyIfThere(ini, root / "settings" / fs::path(ini).filename());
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
        if (rc < 0) {
            params << "[" << sections[i] << "] cannot be read (" << rc << ")\n";
            continue;
        }
        for (const std::string& line : SettingsDumpLines(a)) params << line << '\n';
        params << '\n';
        if (a.mdmssg[0] != '\0')
            CopyIfThere(a.mdmssg, root / "settings" / fs::path(a.mdmssg).filename());
        if (traced.insert(fs::path(a.trcdir)).second) {
            for (const fs::path& f : NewestTraces(a.trcdir, r.trace_files)) {
                const fs::path rel = fs::relative(f, a.trcdir, ec);
                fs::create_directories((root / "traces" / rel).parent_path(), ec);
                CopyIfThere(f, root / "traces" / rel);
            }
        }
    }
    params.close();

    if (const int rc = RunTar(archive, scratch.path(), name); rc != 0) {
        err << "cannot write " << archive.string() << " (tar ended with " << rc << ")\n";
        return {};
    }
    return archive.string();
}

}  // namespace qx::ops
