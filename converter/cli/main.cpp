// brevonix-cli: the converter without a display. Pane lines go to standard
// output; SIGINT or SIGTERM stops the converter and waits for its links to close.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "converter/cli/cli_options.h"
#include "converter/cli/console_output.h"
#include "converter/cli/settings_check.h"
#include "converter/core/conv_state.h"
#include "converter/core/qxsconv.h"

namespace {

inline constexpr int kStatusPeriodMs = 500;
inline constexpr int kCloseWaitMs = 30000;

std::string ProgramName(const char* argv0) {
    const char* slash = argv0 != nullptr ? std::strrchr(argv0, '/') : nullptr;
    return slash != nullptr ? slash + 1 : (argv0 != nullptr ? argv0 : "brevonix-cli");
}

// Waits up to the status period for SIGINT or SIGTERM; true when one came.
bool WaitForSignal(const sigset_t& set) {
    timespec period{0, kStatusPeriodMs * 1000000L};
    return sigtimedwait(&set, nullptr, &period) > 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = ProgramName(argv[0]);
    const qx::cli::CliOptions options = qx::cli::ParseCommandLine(argc, argv);
    if (!options.errors.empty()) {
        for (const auto& e : options.errors)
            std::fprintf(stderr, "%s: %s\n", program.c_str(), e.c_str());
        std::fputs(qx::cli::UsageText(program).c_str(), stderr);
        return 2;
    }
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

    // Signals are taken synchronously by the main thread; every thread the
    // converter starts inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    int attributes[2] = {0, 0};
    int code = 0;
    const char* ini = options.ini.empty() ? nullptr : options.ini.c_str();
    const int result = QXSConvStart(options.display, &code, ini, ini, options.secs.c_str(),
                                    options.hsms.c_str(), attributes, qx::cli::PrintPaneLine);
    char text0[kConvStatusTextSize];
    char text1[kConvStatusTextSize];
    QXSConvStartMessages(attributes, text0, text1, sizeof text0, result, code);
    if (result != 0) {
        std::fprintf(stderr, "%s: start failed (start code %d, result %d)\n", program.c_str(), code,
                     result);
        if (text0[0] != '\0') std::fprintf(stderr, "%s\n", text0);
        if (text1[0] != '\0') std::fprintf(stderr, "%s\n", text1);
        if (code == kConvNoIniFile) {
            std::fprintf(stderr, "%s: cannot open the settings file %s\n", program.c_str(),
                         ini != nullptr ? ini : "Brevonix.ini next to the program");
        }
        QXSConvWaitClosed(kCloseWaitMs);
        return 1;
    }
    qx::cli::PrintStatus(3, text0, text1);

    while (!WaitForSignal(stopSignals)) {
        const int changed = QXSConvStatusText(0, attributes, text0, text1, sizeof text0);
        if (changed > 0) qx::cli::PrintStatus(changed, text0, text1);
    }
    QXSConvStop(0, attributes);
    if (QXSConvWaitClosed(kCloseWaitMs) != 0) {
        std::fprintf(stderr, "%s: the links did not close in time\n", program.c_str());
        return 1;
    }
    return 0;
}
