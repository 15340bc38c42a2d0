/*
 * Checks how ParseStartup turns the invoked program name and the "+" options into a StartupConfig
 * or another outcome. It also covers the usage text, DirectoryPart, and how LocateSettings
 * searches for the settings file. The first argument is the invoked name. Its base name decides
 * whether the start is allowed, sets the english flag, and gives the default settings and style
 * file names. kHome supplies the program directory and a configuration directory, and the default
 * style file is placed in the program directory.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "frontend/app/first_start.h"
#include "frontend/app/startup_config.h"
#include "tests/frontend/app/frontend_support.h"

namespace qx::ui {
namespace {

// The first path is the program directory, where a style file derived from a settings name without
// a directory ends up. The second is the configuration directory.
const StyleHome kHome{QStringLiteral("/opt/brevonix/bin"), QStringLiteral("/home/u/.config/b")};

// args[0] must be the invoked name, as in a real command line.
StartupResult Parse(QStringList args) {
    return ParseStartup(args, kHome);
}

// The directory and a ".exe" ending are dropped from the name, and its case is ignored when
// deciding to run. A trailing E makes the english variant, which keeps its own spelling for the
// settings file, as in "brevonixe.ini". Other accepted names, including ones with a trailing digit
// or in capitals, get the standard settings name. A shorter prefix, an unrelated name, or an empty
// name gives kIllegalName.
TEST(StartupConfig, ProgramNames) {
    struct Case {
        const char* invoked;
        StartupOutcome outcome;
        bool english;
        const char* ini;
        const char* style;
    };
    const Case cases[] = {
        {"/opt/brevonix/bin/Brevonix", StartupOutcome::kRun, false, "Brevonix.ini",
         "/opt/brevonix/bin/BrevonixWin.ini"},
        {"brevonixe.exe", StartupOutcome::kRun, true, "brevonixe.ini",
         "/opt/brevonix/bin/brevonixeWin.ini"},
        {"./BrevonixE", StartupOutcome::kRun, true, "BrevonixE.ini",
         "/opt/brevonix/bin/BrevonixEWin.ini"},
        {"Brevonix2.exe", StartupOutcome::kRun, false, "Brevonix.ini",
         "/opt/brevonix/bin/BrevonixWin.ini"},
        {"BREVONIX", StartupOutcome::kRun, false, "Brevonix.ini",
         "/opt/brevonix/bin/BrevonixWin.ini"},
        {"Brevo.exe", StartupOutcome::kIllegalName, false, "", ""},
        {"/usr/bin/Brevo", StartupOutcome::kIllegalName, false, "", ""},
        {"converter", StartupOutcome::kIllegalName, false, "", ""},
        {"", StartupOutcome::kIllegalName, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.invoked);
        const StartupResult r = Parse({QString::fromUtf8(c.invoked)});
        EXPECT_EQ(r.outcome, c.outcome);
        // The config is only meaningful for kRun, so other outcomes are checked for their outcome
        // alone.
        if (c.outcome != StartupOutcome::kRun) continue;
        EXPECT_EQ(r.config.english, c.english);
        EXPECT_EQ(r.config.ini, QString::fromUtf8(c.ini));
        EXPECT_EQ(r.config.styleFile, QString::fromUtf8(c.style));
    }
}

TEST(StartupConfig, EnglishVariantNamesItsSettingsAfterItself) {
    // The variant's own name with ".ini": BrevonixE.ini for the usual spelling.
    const StartupResult r = Parse({QStringLiteral("BrevonixE")});
    EXPECT_TRUE(r.config.english);
    EXPECT_EQ(r.config.ini, QStringLiteral("BrevonixE.ini"));
    EXPECT_EQ(r.config.styleFile, QStringLiteral("/opt/brevonix/bin/BrevonixEWin.ini"));
}

// +i names the settings file, +s and +h name sections, and +S names the style file. Backslashes
// become slashes. Without +S, the style file is the settings directory plus the settings base name
// plus "Win.ini", so C:/conf/line1.ini gives C:/conf/line1Win.ini. A settings name with no
// directory uses the program directory instead. A relative +S name goes into the settings file's
// directory, and an absolute one is kept as given.
TEST(StartupConfig, Options) {
    struct Case {
        const char* name;
        QStringList args;
        const char* ini;
        const char* secs;
        const char* hsms;
        const char* style;
    };
    // At these lengths the +s and +i values are refused and their defaults stay, while later
    // options such as "+h H" are still read.
    const QString longSection(40, QLatin1Char('x'));
    const QString longPath(300, QLatin1Char('p'));
    const Case cases[] = {
        {"all options",
         {"+i", "/etc/conv/line1.ini", "+s", "SECS2", "+h", "HSMS2", "+S", "my.ini"},
         "/etc/conv/line1.ini",
         "SECS2",
         "HSMS2",
         "/etc/conv/my.ini"},
        {"windows path",
         {"+i", "C:\\conf\\line1.ini"},
         "C:/conf/line1.ini",
         "",
         "",
         "C:/conf/line1Win.ini"},
        {"bare ini name",
         {"+i", "other.ini"},
         "other.ini",
         "",
         "",
         "/opt/brevonix/bin/otherWin.ini"},
        {"absolute style",
         {"+S", "/var/lib/b/style.ini"},
         "Brevonix.ini",
         "",
         "",
         "/var/lib/b/style.ini"},
        {"unknown arguments ignored",
         {"foo", "-x", "+x", "+", "+q", "v"},
         "Brevonix.ini",
         "",
         "",
         "/opt/brevonix/bin/BrevonixWin.ini"},
        {"option without value",
         {"+s"},
         "Brevonix.ini",
         "",
         "",
         "/opt/brevonix/bin/BrevonixWin.ini"},
        {"value as next option",
         {"+s", "+h", "H"},
         "Brevonix.ini",
         "+h",
         "",
         "/opt/brevonix/bin/BrevonixWin.ini"},
        {"over-long values ignored",
         {"+s", longSection, "+h", "H", "+i", longPath},
         "Brevonix.ini",
         "",
         "H",
         "/opt/brevonix/bin/BrevonixWin.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The accepted program name is prepended, so every case reaches kRun and only the options
        // vary.
        QStringList args{QStringLiteral("Brevonix")};
        args += c.args;
        const StartupResult r = Parse(args);
        ASSERT_EQ(r.outcome, StartupOutcome::kRun);
        EXPECT_EQ(r.config.ini, QString::fromUtf8(c.ini));
        EXPECT_EQ(r.config.secs, QString::fromUtf8(c.secs));
        EXPECT_EQ(r.config.hsms, QString::fromUtf8(c.hsms));
        EXPECT_EQ(r.config.styleFile, QString::fromUtf8(c.style));
    }
}

TEST(StartupConfig, UsageEndsTheStart) {
    // "-h" gives kUsage even after a valid option and value.
    const StartupResult r = Parse({QStringLiteral("Brevonix"), QStringLiteral("+s"),
                                   QStringLiteral("A"), QStringLiteral("-h")});
    EXPECT_EQ(r.outcome, StartupOutcome::kUsage);
    // The name passed in appears in the first line, while the +S line names the default style file
    // "BrevonixWin.ini" whatever that name is.
    const QString usage = UsageText(QStringLiteral("BrevonixE"));
    EXPECT_TRUE(usage.startsWith(QStringLiteral("Usage: BrevonixE [options]\n\n  options --\n")));
    EXPECT_TRUE(usage.contains(QStringLiteral(
        "  +S style_file   : Name of file to save operation style  (BrevonixWin.ini)\n")));
}

TEST(StartupConfig, DirectoryPart) {
    // A name without a directory gives an empty string, the root keeps "/", and backslashes become
    // slashes with the last name and its separator removed.
    EXPECT_EQ(DirectoryPart(QStringLiteral("a.ini")), QString());
    EXPECT_EQ(DirectoryPart(QStringLiteral("/a.ini")), QStringLiteral("/"));
    EXPECT_EQ(DirectoryPart(QStringLiteral("x\\y\\a.ini")), QStringLiteral("x/y"));
}

TEST(StartupConfig, StyleFileNextToAWritableProgram) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The program directory is a real temporary folder and the configuration path does not exist.
    // The style file ends up in the program directory under the default name.
    const StartupResult r = ParseStartup({QStringLiteral("Brevonix")},
                                         {dir.path(), QStringLiteral("/nonexistent/config")});
    EXPECT_EQ(r.config.styleFile, dir.path() + QStringLiteral("/BrevonixWin.ini"));
}

// Started from a launcher in the user's home there is no settings file in the
// current directory: it is looked for in the configuration directory and next
// to the program, else made from the installed example, else the places
// searched are told.
TEST(FirstStart, SettingsLookup) {
    // The search order is: current directory (kAsGiven, name kept as given), then configuration
    // directory, then program directory (kFound). If none has the file, the installed example is
    // copied into the configuration directory together with gem.sml (kCreated). Otherwise the
    // outcome is kMissing, with the searched places listed.
    struct Case {
        const char* name;
        const char* present;  // "cwd", "config", "exe", or "" for none
        bool example;         // the installed example is there
        SettingsLookup::Outcome outcome;
        const char* dir;  // where the settings file used is: "cwd", "config", "exe"
    };
    const Case cases[] = {
        {"in the current directory", "cwd", true, SettingsLookup::kAsGiven, "cwd"},
        {"in the configuration directory", "config", true, SettingsLookup::kFound, "config"},
        {"next to the program", "exe", true, SettingsLookup::kFound, "exe"},
        {"nowhere: made from the example", "", true, SettingsLookup::kCreated, "config"},
        {"nowhere, no example", "", false, SettingsLookup::kMissing, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QDir r(root.path());
        // Only "config" itself is made here, not its subfolder, so in the kCreated case
        // LocateSettings must make userConfigDir before copying into it.
        for (const char* d : {"cwd", "config", "exe", "examples"}) r.mkpath(QString::fromLatin1(d));
        SettingsPlaces places;
        places.currentDir = r.filePath(QStringLiteral("cwd"));
        places.userConfigDir = r.filePath(QStringLiteral("config/Brevonix"));
        places.exeDir = r.filePath(QStringLiteral("exe"));
        places.exampleDirs << r.filePath(QStringLiteral("examples"));
        // "config" maps to userConfigDir, one level below root/config, and every other name is a
        // folder directly under root.
        const auto dirOf = [&](const QString& which) {
            return which == QLatin1String("config") ? places.userConfigDir : r.filePath(which);
        };
        if (*c.present != '\0') {
            QDir().mkpath(dirOf(QString::fromLatin1(c.present)));
            test::WriteTextFile(dirOf(QString::fromLatin1(c.present)) + "/Brevonix.ini",
                                "[SECS]\n");
        }
        if (c.example) {
            test::WriteTextFile(r.filePath(QStringLiteral("examples/Brevonix.ini")), "example\n");
            test::WriteTextFile(r.filePath(QStringLiteral("examples/gem.sml")), "S1F1:X\n");
        }
        const SettingsLookup got = LocateSettings(QStringLiteral("Brevonix.ini"), places);
        EXPECT_EQ(got.outcome, c.outcome);
        if (c.dir == nullptr) {
            // kMissing reports three searched places: current, configuration and program
            // directory. The text for the user must name each of them.
            EXPECT_EQ(got.searched.size(), 3);
            for (const QString& place : got.searched) {
                EXPECT_TRUE(SettingsLookupText(got).contains(place)) << place.toStdString();
            }
            continue;
        }
        if (c.outcome == SettingsLookup::kAsGiven) {
            EXPECT_EQ(got.ini, QStringLiteral("Brevonix.ini"));
            continue;
        }
        // Folders are compared as absolute paths because got.ini may be written differently.
        // Appending "/x" makes absolutePath return the folder itself.
        EXPECT_EQ(QFileInfo(got.ini).absolutePath(),
                  QFileInfo(dirOf(QString::fromLatin1(c.dir)) + "/x").absolutePath());
        if (c.outcome == SettingsLookup::kCreated) {
            // The made file holds the example's text, the example's gem.sml is copied beside it,
            // and the message names the new file.
            EXPECT_EQ(test::ReadTextFile(got.ini), QStringLiteral("example\n"));
            EXPECT_TRUE(QFileInfo::exists(places.userConfigDir + "/gem.sml"));
            EXPECT_TRUE(SettingsLookupText(got).contains(got.ini));
        }
    }
    // A name with a directory part is the user's choice: taken as it is.
    const SettingsLookup given = LocateSettings(QStringLiteral("/nonexistent/line1.ini"), {});
    EXPECT_EQ(given.outcome, SettingsLookup::kAsGiven);
}

}  // namespace
}  // namespace qx::ui
