/*
 * Finds or makes the settings file for a start without one. A bare name is tried in the current
 * directory, then in the user's configuration directory, then in the program's directory. Failing
 * that, the first example directory holding Brevonix.ini has it copied into the configuration
 * directory. SettingsLookupText turns the result into the message the caller shows.
 */
#include "frontend/app/first_start.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "frontend/app/startup_config.h"

namespace qx::ui {
namespace {

inline constexpr char kExampleName[] = "Brevonix.ini";
inline constexpr char kDefinitionsName[] = "gem.sml";

QString Join(const QString& dir, const QString& name) {
    return QDir(dir).filePath(name);
}

}  // namespace

SettingsLookup LocateSettings(const QString& ini, const SettingsPlaces& places) {
    SettingsLookup r;
    r.ini = ini;
    // A name with a directory part is used as given, and nothing is searched.
    if (!DirectoryPart(ini).isEmpty()) return r;
    const QString here = Join(places.currentDir, ini);
    r.searched << here;
    // When found in the current directory, the outcome stays kAsGiven and ini keeps the bare name.
    if (QFileInfo::exists(here)) return r;
    for (const QString& dir : {places.userConfigDir, places.exeDir}) {
        if (dir.isEmpty()) continue;
        const QString candidate = Join(dir, ini);
        r.searched << candidate;
        if (QFileInfo::exists(candidate)) {
            r.outcome = SettingsLookup::kFound;
            r.ini = QFileInfo(candidate).absoluteFilePath();
            return r;
        }
    }
    r.outcome = SettingsLookup::kMissing;
    for (const QString& dir : places.exampleDirs) {
        const QString example = Join(dir, QString::fromLatin1(kExampleName));
        if (!QFileInfo::exists(example) || places.userConfigDir.isEmpty()) continue;
        const QString target = Join(places.userConfigDir, ini);
        // A failed mkpath or copy ends the search with kMissing, without trying later example
        // directories; QFile::copy also fails when the target already exists.
        if (!QDir().mkpath(places.userConfigDir) || !QFile::copy(example, target)) break;
        // Owner read-write, group and others read-only, whatever the example's own permissions
        // were.
        QFile::setPermissions(
            target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        const QString definitions = Join(dir, QString::fromLatin1(kDefinitionsName));
        const QString definitionsTarget =
            Join(places.userConfigDir, QString::fromLatin1(kDefinitionsName));
        // gem.sml is copied only when it is absent from the configuration directory, so an
        // existing one is kept.
        if (QFileInfo::exists(definitions) && !QFileInfo::exists(definitionsTarget))
            QFile::copy(definitions, definitionsTarget);
        r.outcome = SettingsLookup::kCreated;
        r.ini = QFileInfo(target).absoluteFilePath();
        r.example = example;
        break;
    }
    return r;
}

QString SettingsLookupText(const SettingsLookup& lookup) {
    switch (lookup.outcome) {
        case SettingsLookup::kAsGiven:
            return {};
        case SettingsLookup::kFound:
            return QStringLiteral("Settings file: %1").arg(lookup.ini);
        case SettingsLookup::kCreated:
            return QStringLiteral(
                       "No settings file was found, so one was made from the example %1:\n\n"
                       "    %2\n\n"
                       "As made it waits for HSMS on port 5000 and for SECS-I over TCP on "
                       "port 5001. Edit it for your lines, then choose Execute > Start.")
                .arg(lookup.example, lookup.ini);
        case SettingsLookup::kMissing:
            break;
    }
    // kMissing lists every path tried, one per indented line.
    return QStringLiteral(
               "No settings file was found. Searched:\n\n    %1\n\n"
               "Copy an example settings file to one of these places, or start the "
               "program with +i and the settings file's path.")
        .arg(lookup.searched.join(QStringLiteral("\n    ")));
}

}  // namespace qx::ui
