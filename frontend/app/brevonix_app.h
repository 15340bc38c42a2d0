// CBrevonixApp: start-up of the desktop program. Checks the program name,
// reads the command line, places the style file and creates the main frame;
// the converter itself starts later, by the frame's Start command.
#pragma once

#include <QApplication>
#include <QStringList>
#include <memory>

#include "frontend/app/startup_config.h"

namespace qx::ui {

class CMainFrame;
class SignalBridge;

class CBrevonixApp : public QApplication {
    Q_OBJECT
  public:
    CBrevonixApp(int& argc, char** argv);
    ~CBrevonixApp() override;

    // Configuration and the main frame. False when the program is to end.
    // `arguments` is the command line as given (argv[0] first).
    bool InitInstance(const QStringList& arguments);
    // After the event loop: a converter the window left running is stopped
    // before the process ends. Returns the exit code.
    int ExitInstance(int code);

    CMainFrame* Frame() const { return frame_.get(); }
    const StartupConfig& Config() const { return config_; }

  private:
    StartupConfig config_;
    std::unique_ptr<CMainFrame> frame_;
    // Lives until the process ends: a signal during the links' close is absorbed.
    std::unique_ptr<SignalBridge> signalBridge_;
};

// The command line as QStrings, argv[0] first.
QStringList CommandLine(int argc, char** argv);

}  // namespace qx::ui
