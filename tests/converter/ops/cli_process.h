// Test support: brevonix-cli and the simulators as child processes in a
// scratch folder holding copies of the shipped settings; the converter listens
// on ports the system chooses and the simulators are given them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qx::test {

// A child process, ended with SIGTERM (then SIGKILL) when it goes out of scope.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::filesystem::path& cwd, const std::filesystem::path& output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] bool Started() const { return pid_ > 0; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] bool Alive();
    void Stop();

  private:
    pid_t pid_ = -1;
};

std::string Slurp(const std::filesystem::path& p);

// Waits until pred holds or `limit` has passed.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit);

// A scratch folder with the shipped Brevonix.ini, secs-sim.ini, rules and
// definitions; the converter's settings have PORT 0 for both links. Removed at
// the end unless keep() was called.
class ScratchSetup {
  public:
    explicit ScratchSetup(const std::string& tag);
    ~ScratchSetup();
    ScratchSetup(const ScratchSetup&) = delete;
    ScratchSetup& operator=(const ScratchSetup&) = delete;

    [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
    // Waits until the converter's STATUS line in `cli_output` names both ports it
    // listens on, then points the simulators' settings there; false when it
    // did not within `limit`.
    bool LearnPorts(const std::filesystem::path& cli_output, std::chrono::milliseconds limit);
    // The learnt ports (0 before LearnPorts).
    [[nodiscard]] int hsms_port() const { return hsms_port_; }
    [[nodiscard]] int secs_port() const { return secs_port_; }
    // Appends text to Brevonix.ini; replaces "KEY = value" lines of a file.
    void AppendSettings(const std::string& text) const;
    void SetKey(const std::string& file, const std::string& key, const std::string& value) const;
    void Keep() { keep_ = true; }

  private:
    // Replaces the shipped ports 5000 (HSMS) and 5001 (SECS-I) in a copied file.
    void SetPorts(const std::string& file, int hsms, int secs) const;

    std::filesystem::path dir_;
    int hsms_port_ = 0;
    int secs_port_ = 0;
    bool keep_ = false;
};

// Waits for "Metrics on http://HOST:PORT/metrics" in the converter's output; 0 when none came.
int MetricsPort(const std::filesystem::path& cli_output, std::chrono::milliseconds limit);

}  // namespace qx::test
