// Brevonix: the protocol converter's desktop program.
#include <cstdio>
#include <string_view>

#include "converter/core/conv_version.h"
#include "frontend/app/brevonix_app.h"

int main(int argc, char** argv) {
    // Answered before the toolkit starts, so it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::printf("Brevonix Version %s  %s\n", qx::conv::kConvVersion, qx::conv::kConvDate);
            return 0;
        }
    }
    // Taken before the toolkit removes its own options from argv.
    const QStringList arguments = qx::ui::CommandLine(argc, argv);
    qx::ui::CBrevonixApp app(argc, argv);
    if (!app.InitInstance(arguments)) return app.ExitInstance(1);
    return app.ExitInstance(app.exec());
}
