#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "frontend/app/startup_config.h"

namespace qx::ui {
namespace {

const StyleHome kHome{QStringLiteral("/opt/brevonix/bin"), QStringLiteral("/home/u/.config/b")};

StartupResult Parse(QStringList args) {
    return ParseStartup(args, kHome);
}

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

TEST(StartupConfig, Options) {
    struct Case {
        const char* name;
        QStringList args;
        const char* ini;
        const char* secs;
        const char* hsms;
        const char* style;
    };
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
    const StartupResult r = Parse({QStringLiteral("Brevonix"), QStringLiteral("+s"),
                                   QStringLiteral("A"), QStringLiteral("-h")});
    EXPECT_EQ(r.outcome, StartupOutcome::kUsage);
    const QString usage = UsageText(QStringLiteral("BrevonixE"));
    EXPECT_TRUE(usage.startsWith(QStringLiteral("Usage: BrevonixE [options]\n\n  options --\n")));
    EXPECT_TRUE(usage.contains(QStringLiteral(
        "  +S style_file   : Name of file to save operation style  (BrevonixWin.ini)\n")));
}

TEST(StartupConfig, DirectoryPart) {
    EXPECT_EQ(DirectoryPart(QStringLiteral("a.ini")), QString());
    EXPECT_EQ(DirectoryPart(QStringLiteral("/a.ini")), QStringLiteral("/"));
    EXPECT_EQ(DirectoryPart(QStringLiteral("x\\y\\a.ini")), QStringLiteral("x/y"));
}

TEST(StartupConfig, StyleFileNextToAWritableProgram) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const StartupResult r = ParseStartup({QStringLiteral("Brevonix")},
                                         {dir.path(), QStringLiteral("/nonexistent/config")});
    EXPECT_EQ(r.config.styleFile, dir.path() + QStringLiteral("/BrevonixWin.ini"));
}

}  // namespace
}  // namespace qx::ui
