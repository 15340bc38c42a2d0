/*
 * Helpers for end-to-end tests that run the converter and simulators as child processes in a
 * scratch folder. ChildProcess spawns a program in a given folder with the inherited environment
 * plus extra entries, sending stdout and stderr to one file, and on Stop or destruction it sends
 * SIGTERM, then SIGKILL after 40 s. ScratchSetup copies the example settings into a per-process
 * temp folder and sets the converter's listen ports to 0. Once the converter is running,
 * LearnPorts reads the chosen ports from its output file and writes them into the simulator's
 * settings, so the simulator must start after that. MetricsPort polls the same output for the
 * metrics address.
 */
#include "tests/converter/ops/cli_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/net_port/shown_port.h"
#include "tests/support/wait/wait.h"

extern char** environ;

namespace qx::test {

namespace fs = std::filesystem;

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const fs::path& cwd,
                           const fs::path& output) {
    std::vector<char*> args;
    // The pointers refer to argv's strings and are only used during the spawn call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
    // The extra entries come after the inherited ones.
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // Descriptor 1 is opened on the output file before the dup2 below, so stderr joins stdout in
    // that file, which is truncated on each start.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // args[0] is taken as a path because posix_spawn does no PATH search. On failure pid_ is -1,
    // so Alive and Stop do nothing.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::Alive() {
    if (pid_ <= 0) return false;
    // A non-zero result means the child exited (and has now been reaped) or cannot be waited for,
    // so pid_ is cleared either way.
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

void ChildProcess::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const bool ended = Eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) != 0; },
                                  std::chrono::seconds(40));
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // Clearing pid_ makes a second Stop, such as the one in the destructor, do nothing.
    pid_ = -1;
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    // A missing or unreadable file gives an empty string, so pollers simply keep waiting.
    s << in.rdbuf();
    return s.str();
}

bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return PollUntil(pred, limit);
}

ScratchSetup::ScratchSetup(const std::string& tag)
    : dir_(fs::temp_directory_path() / ("brevonix-" + tag + "-" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "log" / "sim");
    for (const char* f :
         {"Brevonix.ini", "secs-sim.ini", "gem.sml", "equipment.rules", "host.rules"}) {
        fs::copy_file(fs::path(QX_EXAMPLES_DIR) / f, dir_ / f);
    }
    // The converter listens on ports the system chooses; the simulators learn
    // them from its status line (LearnPorts).
    SetPorts("Brevonix.ini", 0, 0);
}

void ScratchSetup::SetPorts(const std::string& file, int hsms, int secs) const {
    // The shipped files name 5000 (HSMS) and 5001 (SECS-I); each copy is moved once.
    std::istringstream in(Slurp(dir_ / file));
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // Only lines starting with exactly "PORT" are touched. The whole line is replaced, so any
        // comment on it is lost.
        if (line.rfind("PORT", 0) == 0) {
            if (line.find("5000") != std::string::npos) line = "PORT = " + std::to_string(hsms);
            if (line.find("5001") != std::string::npos) line = "PORT = " + std::to_string(secs);
        }
        out += line + "\n";
    }
    std::ofstream(dir_ / file) << out;
}

bool ScratchSetup::LearnPorts(const fs::path& cli_output, std::chrono::milliseconds limit) {
    std::optional<ListenPorts> ports;
    // The output file is read again on each poll until the status line parses or the limit passes.
    Eventually([&] { return (ports = StatusLinePorts(Slurp(cli_output))).has_value(); }, limit);
    if (!ports) return false;
    hsms_port_ = ports->hsms;
    secs_port_ = ports->secs;
    // Only the simulator's settings are changed, so the converter's copy keeps 0.
    SetPorts("secs-sim.ini", hsms_port_, secs_port_);
    return true;
}

ScratchSetup::~ScratchSetup() {
    if (!keep_) {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing if removal fails.
        fs::remove_all(dir_, ec);
    }
}

void ScratchSetup::AppendSettings(const std::string& text) const {
    // The leading newline starts the text on a line of its own even if the file does not end with
    // one.
    std::ofstream(dir_ / "Brevonix.ini", std::ios::app) << "\n" << text;
}

void ScratchSetup::SetKey(const std::string& file, const std::string& key,
                          const std::string& value) const {
    std::istringstream in(Slurp(dir_ / file));
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // The key must be followed by a space or '=', so the key "PORT" does not change a "PORTS"
        // line. Every matching line is rewritten, and a file without the key is written back
        // unchanged.
        if (line.rfind(key, 0) == 0 && line.size() > key.size() &&
            (line[key.size()] == ' ' || line[key.size()] == '='))
            line = key + " = " + value;
        out += line + "\n";
    }
    std::ofstream(dir_ / file) << out;
}

int MetricsPort(const fs::path& cli_output, std::chrono::milliseconds limit) {
    int port = 0;
    Eventually(
        [&] {
            const std::string text = Slurp(cli_output);
            const auto at = text.find("Metrics on http://");
            if (at == std::string::npos) return false;
            const auto colon = text.find(':', at + 18);
            if (colon == std::string::npos) return false;
            port = std::atoi(text.c_str() + colon + 1);
            return port > 0;
        },
        limit);
    // 0 means no port was seen before the limit.
    return port;
}

}  // namespace qx::test
