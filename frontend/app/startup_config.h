// Start-up settings of the desktop program: the program-name check, the
// command line and the rules that place the settings and style files.
#pragma once

#include <QString>
#include <QStringList>

namespace qx::ui {

inline constexpr int kIniWidth = 256;     // characters of the INI file setting
inline constexpr int kSectionWidth = 32;  // characters of a section name
inline constexpr int kStyleWidth = 256;   // characters of the style file setting

struct StartupConfig {
    QString program;    // executable name without directory and extension
    QString ini;        // settings file handed to the converter for both links
    QString secs;       // SECS-I section; empty: the converter uses "SECS"
    QString hsms;       // HSMS section; empty: the converter uses "HSMS"
    QString styleFile;  // the window's profile file
    bool english = false;
};

enum class StartupOutcome {
    kRun,
    kIllegalName,  // "Illegal program name"
    kUsage,        // -h: show the usage text and end
};

struct StartupResult {
    StartupOutcome outcome = StartupOutcome::kRun;
    StartupConfig config;
};

// Where the style file goes when the INI setting has no directory part: next to
// the executable, or in the user's configuration directory when the program is
// installed where it cannot write.
struct StyleHome {
    QString exeDir;
    QString userConfigDir;
};

// Reads the program name (argv[0] as invoked, so a second name given by a link
// counts) and the arguments after it. Values wider than their setting are
// ignored, and so is a '+' option without a value.
StartupResult ParseStartup(const QStringList& arguments, const StyleHome& home);

// The usage text with the program name inserted.
QString UsageText(const QString& program);

// The directory part of a path written with either separator, '\' mapped to
// '/'; empty when the path has none.
QString DirectoryPart(const QString& path);

}  // namespace qx::ui
