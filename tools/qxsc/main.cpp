// qxsc: the control engine of one connection as a program of its own.
//   qxsc line1.ini HSMS
// Serves the connection until the library's close, SIGTERM or SIGINT.
#include <cstdio>
#include <string>

#include "tools/qxsc/qxsc_args.h"
#include "tools/qxsc/qxsc_run.h"
#include "tools/qxsc/qxsc_stop.h"

int main(int argc, char** argv) {
    qx::qxsc::BlockStopSignals();
    std::string program = argc > 0 ? argv[0] : "qxsc";
    if (const auto slash = program.rfind('/'); slash != std::string::npos) {
        program = program.substr(slash + 1);
    }
    const qx::qxsc::Args args = qx::qxsc::ParseArgs(argc, argv);
    if (!args.error.empty()) {
        std::fprintf(stderr, "%s: %s; see %s --help\n", program.c_str(), args.error.c_str(),
                     program.c_str());
        return 2;
    }
    if (args.help) {
        std::fputs(qx::qxsc::UsageText(program).c_str(), stdout);
        return 0;
    }
    if (args.version) {
        std::fputs(qx::qxsc::VersionText().c_str(), stdout);
        return 0;
    }
    return qx::qxsc::Run(args, program.c_str(), stderr);
}
