#include "frontend/app/brevonix_app.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>
#include <cstdlib>

#include "converter/core/qxsconv.h"
#include "frontend/app/about_dlg.h"
#include "frontend/app/command_ids.h"
#include "frontend/app/first_start.h"
#include "frontend/app/main_frame.h"
#include "frontend/app/signal_bridge.h"
#include "frontend/app/snapshot_hook.h"

namespace qx::ui {
namespace {

// The links' close waits up to 10 s each for its engine.
inline constexpr int kCloseWaitMs = 30000;

}  // namespace

QStringList CommandLine(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i) list.append(QFile::decodeName(argv[i]));
    return list;
}

CBrevonixApp::CBrevonixApp(int& argc, char** argv) : QApplication(argc, argv) {
    setWindowIcon(ProgramIcon());
}

CBrevonixApp::~CBrevonixApp() = default;

bool CBrevonixApp::InitInstance(const QStringList& arguments) {
    StyleHome home;
    home.exeDir = applicationDirPath();
    home.userConfigDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    const StartupResult start = ParseStartup(arguments, home);
    config_ = start.config;
    const QString caption =
        config_.program.isEmpty() ? QStringLiteral("Brevonix") : config_.program;
    switch (start.outcome) {
        case StartupOutcome::kIllegalName:
            QMessageBox::warning(nullptr, caption, QStringLiteral("Illegal program name"));
            return false;
        case StartupOutcome::kUsage:
            QMessageBox::information(nullptr, caption, UsageText(config_.program));
            return false;
        case StartupOutcome::kRun:
            break;
    }
    // Started from a menu or launcher, the current directory is rarely where
    // the settings are: look further, or make them from the installed example.
    SettingsPlaces places;
    places.currentDir = QDir::currentPath();
    places.userConfigDir = home.userConfigDir;
    places.exeDir = home.exeDir;
    places.exampleDirs << QDir(home.exeDir).filePath(QStringLiteral("../share/brevonix/examples"));
    const SettingsLookup lookup = LocateSettings(config_.ini, places);
    if (lookup.outcome == SettingsLookup::kFound || lookup.outcome == SettingsLookup::kCreated) {
        QStringList withIni = arguments;
        withIni << QStringLiteral("+i") << lookup.ini;
        config_ = ParseStartup(withIni, home).config;
    }
    if (lookup.outcome == SettingsLookup::kCreated) {
        QMessageBox::information(nullptr, caption, SettingsLookupText(lookup));
    } else if (lookup.outcome == SettingsLookup::kMissing) {
        QMessageBox::warning(nullptr, caption, SettingsLookupText(lookup));
    }
    setApplicationName(config_.program);
    // The user's configuration directory is only made when the style file lives there.
    if (config_.styleFile.startsWith(home.userConfigDir) && !home.userConfigDir.isEmpty()) {
        QDir().mkpath(home.userConfigDir);
    }

    frame_ = std::make_unique<CMainFrame>(config_);
    if (!frame_->SplitCreated()) {
        QMessageBox::warning(nullptr, caption, QString::fromLatin1(kTextSplitFailed));
        frame_.reset();
        return false;
    }
    frame_->setWindowTitle(QStringLiteral("%1 (%2bit)")
                               .arg(QString::fromLatin1(kFrameTitle))
                               .arg(static_cast<int>(sizeof(void*) * 8)));
    frame_->show();
    // SIGTERM from a service manager or scripts/run ends the program like the exit command.
    signalBridge_ = std::make_unique<SignalBridge>();
    connect(signalBridge_.get(), &SignalBridge::TerminationRequested, frame_.get(),
            &CMainFrame::EndUnasked);
    if (const QByteArray dir = qgetenv("BREVONIX_SNAPSHOT_DIR"); !dir.isEmpty()) {
        new SnapshotHook(frame_.get(), QFile::decodeName(dir));
    }
    return true;
}

int CBrevonixApp::ExitInstance(int code) {
    const bool running = frame_ != nullptr && frame_->Running();
    // The window goes first: lines printed while the links close are dropped.
    frame_.reset();
    if (running) {
        int attributes[2] = {0, 0};
        QXSConvStop(kConvStopQuiet, attributes);
        if (QXSConvWaitClosed(kCloseWaitMs) != 0) std::_Exit(code);
    }
    return code;
}

}  // namespace qx::ui
