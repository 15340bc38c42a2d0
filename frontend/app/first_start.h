// The settings file when the desktop program is started without a usable one,
// as from a menu or launcher in the user's home: a bare settings name that is
// not in the current directory is looked for in the user's configuration
// directory and next to the program; when it is nowhere, the installed example
// is copied into the configuration directory. The caller tells the user what
// happened.
#pragma once

#include <QString>
#include <QStringList>

namespace qx::ui {

struct SettingsPlaces {
    QString currentDir;
    QString userConfigDir;  // made when a copy goes there
    QString exeDir;
    QStringList exampleDirs;  // where the installed example settings may be
};

struct SettingsLookup {
    enum Outcome {
        kAsGiven,  // found where the name points (or it has a directory part): unchanged
        kFound,    // found in another of the searched places
        kCreated,  // copied from the example
        kMissing,  // nowhere, and no example either
    };
    Outcome outcome = kAsGiven;
    QString ini;           // the settings file to use (absolute unless kAsGiven)
    QString example;       // kCreated: the example it was copied from
    QStringList searched;  // the settings files looked for, in order
};

// Looks up `ini` (the settings file setting) in `places`. Only a bare name is
// looked for elsewhere; with kCreated the example's message definitions
// (gem.sml) are copied along when they are there.
SettingsLookup LocateSettings(const QString& ini, const SettingsPlaces& places);

// The text that tells the user about a lookup that was not kAsGiven.
QString SettingsLookupText(const SettingsLookup& lookup);

}  // namespace qx::ui
