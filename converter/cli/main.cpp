// brevonix-cli: the converter without a display. Pane lines go to standard
// output; SIGINT or SIGTERM stops the converter and waits for its links to close.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "comm/api/link_settings.h"
#include "comm/block/modes.h"
#include "converter/cli/cli_options.h"
#include "converter/cli/console_output.h"
#include "converter/cli/line_probe.h"
#include "converter/cli/settings_check.h"
#include "converter/cli/start_check.h"
#include "converter/cli/start_warnings.h"
#include "converter/core/conv_version.h"
#include "converter/core/qxsconv.h"
#include "converter/ops/diagnose.h"
#include "converter/ops/ops_session.h"

namespace {

// Default status period in milliseconds, given to ops.PeriodMs, which returns the period the main
// loop waits between status polls.
inline constexpr int kStatusPeriodMs = 500;
// Upper bound for QXSConvWaitClosed on every exit path after the converter was started.
inline constexpr int kCloseWaitMs = 30000;

// "/usr/bin/brevonix-cli" gives "brevonix-cli"; a name without '/' is used whole, and a null
// argv[0] gives the fixed name.
std::string ProgramName(const char* argv0) {
    const char* slash = argv0 != nullptr ? std::strrchr(argv0, '/') : nullptr;
    return slash != nullptr ? slash + 1 : (argv0 != nullptr ? argv0 : "brevonix-cli");
}

// Print callback: the pane line, and after an error on a serial line the
// reason its device does not open, in words (nothing when it opens).
void PrintPaneLineWithReason(int flags, const char* text) {
    qx::cli::PrintPaneLine(flags, text);
    // Only a line of pane 0 (kConvPane1 clear) that contains "ERROR  [" leads to the device probe.
    // Every other line is printed and nothing more.
    if ((flags & kConvPane1) != 0 || text == nullptr || std::strstr(text, "ERROR  [") == nullptr) {
        return;
    }
    qx::LinkSettings link;
    // Links over TCP (HSMS, or SECS-I over TCP) have no serial device to probe.
    if (QXSCommGetSettings(QXSConvLink(0), &link) < 0 ||
        (link.secsmode & (qx::secsmode::kHsms | qx::secsmode::kSecs1OverTcp))) {
        return;
    }
    if (link.sdevice[0] == '\0') return;
    const std::string reason = qx::cli::SerialDeviceProblem(link.sdevice);
    // The reason is printed with flags 0, so it appears as a "SECS| " line right after the error.
    if (!reason.empty()) qx::cli::PrintPaneLine(0, reason.c_str());
}

// Waits up to period_ms for SIGINT or SIGTERM; true when one came.
bool WaitForSignal(const sigset_t& set, int period_ms) {
    // 500 ms gives {0 s, 500000000 ns}. sigtimedwait returns the signal number on a signal and -1
    // on time-out or interruption; both of those count as no signal.
    timespec period{period_ms / 1000, (period_ms % 1000) * 1000000L};
    return sigtimedwait(&set, nullptr, &period) > 0;
}

std::string StatusLine(const char* text0, const char* text1) {
    return std::string(text0) + "  " + text1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = ProgramName(argv[0]);
    const qx::cli::CliOptions options = qx::cli::ParseCommandLine(argc, argv);
    // Argument errors end with exit code 2, set apart from the 1 of a failed check, start or
    // close.
    if (!options.errors.empty()) {
        for (const auto& e : options.errors)
            std::fprintf(stderr, "%s: %s\n", program.c_str(), e.c_str());
        std::fputs(qx::cli::UsageText(program).c_str(), stderr);
        return 2;
    }
    // The order of these tests decides which option wins when several are given: errors, then
    // usage, version, --check and --diagnose.
    if (options.usage) {
        std::fputs(qx::cli::UsageText(program).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("Brevonix Version %s  %s\n", qx::conv::kConvVersion, qx::conv::kConvDate);
        return 0;
    }
    if (options.check) {
        return qx::cli::PrintSettingsCheck(options.ini, options.secs, options.hsms, std::cout);
    }

    if (options.diagnose) {
        qx::ops::DiagnoseRequest request;
        request.ini = options.ini;
        request.secs = options.secs;
        request.hsms = options.hsms;
        request.bodies = !options.no_bodies;
        request.settings_check = [&](std::ostream& out) {
            qx::cli::PrintSettingsCheck(options.ini, options.secs, options.hsms, out);
        };
        // The bundle's contents and the writer's messages go to standard error, leaving standard
        // output for the written path alone.
        std::fputs(qx::ops::DiagnosticsContents(request.bodies).c_str(), stderr);
        const std::string path = qx::ops::WriteDiagnostics(request, std::cerr);
        if (path.empty()) return 1;
        std::printf("Diagnostics written to %s\n", path.c_str());
        return 0;
    }

    // Signals are taken synchronously by the main thread; every thread the
    // converter starts inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The mask must be set before QXSConvStart so the converter's threads inherit it. sigtimedwait
    // in the main loop also needs the signals blocked to take them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // What the settings check finds is said before the start. An error the
    // converter's own start would miss (a port out of range or held by
    // another program, a misspelt key, a HOST that cannot be an address)
    // stops it here; the others again after the texts of the failed start,
    // which give only codes.
    const qx::cli::StartCheck check = qx::cli::CheckBeforeStart(options.ini, options.secs,
                                                                options.hsms);
    const std::vector<qx::cli::SettingsFinding>& findings = check.findings;
    for (const auto& f : findings) {
        if (f.severity == qx::cli::Severity::kWarning) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), qx::cli::FindingLine(f).c_str());
        }
    }
    {
        // With no +i, the file is looked for next to the executable: /opt/b/bin/brevonix-cli gives
        // /opt/b/bin/Brevonix.ini. If readlink fails, path is empty, rfind gives npos, npos + 1 is
        // 0, and the relative "Brevonix.ini" is used.
        std::string ini = options.ini;
        if (ini.empty()) {
            char exe[4096] = {};
            const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
            const std::string path(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
            ini = path.substr(0, path.rfind('/') + 1) + "Brevonix.ini";
        }
        std::vector<std::string> traceDirs;
        const std::string sections[2] = {options.secs.empty() ? "SECS" : options.secs,
                                         options.hsms.empty() ? "HSMS" : options.hsms};
        for (const std::string& section : sections) {
            qx::LinkSettings link;
            // A section that does not load adds no trace folder, so StartWarnings judges only the
            // links that load.
            if (QXSCommLoadSettings(ini.c_str(), section.c_str(), &link) >= 0)
                traceDirs.emplace_back(link.trcdir);
        }
        for (const auto& w : qx::cli::StartWarnings(ini, traceDirs, ::geteuid()))
            std::fprintf(stderr, "%s: %s\n", program.c_str(), w.c_str());
    }
    // Errors are printed here only when the start is refused; otherwise they are printed after the
    // failed start's texts.
    if (check.refuse) {
        for (const auto& f : findings) {
            if (f.severity == qx::cli::Severity::kError) {
                std::fprintf(stderr, "%s: %s\n", program.c_str(), qx::cli::FindingLine(f).c_str());
            }
        }
        std::fprintf(stderr, "%s: not started\n", program.c_str());
        return 1;
    }

    int attributes[2] = {0, 0};
    int code = 0;
    // A null ini lets QXSConvStart use its own default file; the same pointer is passed for both
    // of its file arguments.
    const char* ini = options.ini.empty() ? nullptr : options.ini.c_str();
    const int result = QXSConvStart(options.display, &code, ini, ini, options.secs.c_str(),
                                    options.hsms.c_str(), attributes, PrintPaneLineWithReason);
    char text0[kConvStatusTextSize];
    char text1[kConvStatusTextSize];
    // The status texts are built from result and code on success and on failure alike.
    QXSConvStartMessages(attributes, text0, text1, sizeof text0, result, code);
    if (result != 0) {
        std::fprintf(stderr, "%s: start failed (start code %d, result %d)\n", program.c_str(), code,
                     result);
        if (text0[0] != '\0') std::fprintf(stderr, "%s\n", text0);
        if (text1[0] != '\0') std::fprintf(stderr, "%s\n", text1);
        for (const auto& f : findings) {
            if (f.severity == qx::cli::Severity::kError) {
                std::fprintf(stderr, "%s: %s\n", program.c_str(), qx::cli::FindingLine(f).c_str());
            }
        }
        QXSConvWaitClosed(kCloseWaitMs);
        return 1;
    }
    // 3 sets both changed bits, so the first status line carries both texts.
    qx::cli::PrintStatus(3, text0, text1);

    qx::ops::OpsSession ops(QXSConvIni(0), options.metrics, options.metrics_token);
    // If the ops session fails to start, the links already started are stopped and awaited before
    // exit.
    if (!ops.Start(StatusLine(text0, text1), std::cout, std::cerr)) {
        QXSConvStop(0, attributes);
        QXSConvWaitClosed(kCloseWaitMs);
        return 1;
    }
    const int period = ops.PeriodMs(kStatusPeriodMs);
    while (!WaitForSignal(stopSignals, period)) {
        // Only a positive changed value prints a status line, but Tick runs every period with the
        // current texts.
        const int changed = QXSConvStatusText(0, attributes, text0, text1, sizeof text0);
        if (changed > 0) qx::cli::PrintStatus(changed, text0, text1);
        ops.Tick(StatusLine(text0, text1), changed > 0);
    }
    // The ops session is stopped before the converter, and the links are then awaited up to
    // kCloseWaitMs.
    ops.Stop();
    QXSConvStop(0, attributes);
    // A non-zero result means the links were still open when the wait ended; the program then
    // exits with 1.
    if (QXSConvWaitClosed(kCloseWaitMs) != 0) {
        std::fprintf(stderr, "%s: the links did not close in time\n", program.c_str());
        return 1;
    }
    return 0;
}
