// A program that ends through exit() while the converter runs (a toolkit that
// lost its display calls exit()) closes the links first: the process is gone
// within seconds and its listening ports are free.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "comm/api/link_status.h"
#include "converter/core/qxsconv.h"
#include "tests/support/wait/wait.h"

namespace {

namespace fs = std::filesystem;

bool PortFree(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0;
    ::close(s);
    return free;
}

// In the child: starts the converter on passive links, reports both
// listening ports through `fd`, then calls exit() with the links running.
[[noreturn]] void RunAndExit(const std::string& ini, int fd) {
    int code = 0;
    int attributes[2] = {0, 0};
    if (QXSConvStart(0, &code, ini.c_str(), ini.c_str(), nullptr, nullptr, attributes, nullptr) !=
        0) {
        std::_Exit(3);
    }
    int ports[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        // The listener comes up on the link's engine thread.
        (void)qx::test::PollUntil(
            [&] {
                qx::LinkStatus status;
                if (QXSCommGetLinkStatus(QXSConvLink(i), &status) == 0) {
                    ports[i] = status.listen_port;
                }
                return ports[i] > 0;
            },
            std::chrono::seconds(10));
    }
    if (::write(fd, ports, sizeof ports) != static_cast<ssize_t>(sizeof ports)) std::_Exit(4);
    std::exit(0);
}

TEST(ConverterExit, ExitWhileRunningClosesTheLinksAndEnds) {
    const fs::path dir = fs::temp_directory_path() / ("qx_exit_stop_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string ini = (dir / "conv.ini").string();
    std::ofstream(ini) << "[SECSCOMMON]\nTRCDIR = " << dir.string() << "\nQUEDIR = " << dir.string()
                       << "\n[SECS]\nSECSMODE = 0x0006\nDEVID = 1\nPORT = 0\n"
                       << "[HSMS]\nSECSMODE = 0x0015\nDEVID = 1\nPORT = 0\n";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        RunAndExit(ini, fds[1]);
    }
    ::close(fds[1]);
    int ports[2] = {0, 0};
    pollfd p{fds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    ASSERT_EQ(::read(fds[0], ports, sizeof ports), static_cast<ssize_t>(sizeof ports));
    ::close(fds[0]);
    EXPECT_GT(ports[0], 0);
    EXPECT_GT(ports[1], 0);

    // Gone within 10 s of its exit().
    const std::optional<int> status = qx::test::WaitChildExit(pid, std::chrono::seconds(10));
    EXPECT_TRUE(status.has_value()) << "the process still hangs in exit()";
    if (!status) {
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, nullptr, 0);
    } else {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        for (const int port : ports) EXPECT_TRUE(PortFree(port)) << port;
    }
    fs::remove_all(dir);
}

}  // namespace
