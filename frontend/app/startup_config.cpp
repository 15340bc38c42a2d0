/*
 * Turns the program's arguments into a StartupConfig. It checks the invoked name, derives the
 * language and the default settings file from that name, reads the '+' options, and finally places
 * the style file relative to the settings file or a fallback directory. ParseStartup returns early
 * with kIllegalName or kUsage; otherwise the outcome stays kRun.
 */
#include "frontend/app/startup_config.h"

#include <QFileInfo>

namespace qx::ui {
namespace {

// Only this many leading characters are compared, so "brevonix2" passes and "Brev" fails.
inline constexpr int kNameCompared = 8;   // "Brevonix"
inline constexpr int kEnglishLength = 9;  // "BrevonixE"

// Paths may be written the Windows way; this system only knows '/'.
QString ToSlashes(QString path) {
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Takes value into setting unless it is wider than the setting allows.
void TakeValue(QString& setting, const QString& value, int width) {
    // The test is strictly less than, so a value of exactly `width` characters is also dropped;
    // for example, a 32-character section name fails against kSectionWidth 32.
    if (value.size() < width) setting = value;
}

}  // namespace

QString DirectoryPart(const QString& path) {
    const QString p = ToSlashes(path);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    // A bare name such as "Brevonix.ini" has no directory, so the result is empty.
    if (slash < 0) return {};
    // A root-level file keeps "/" rather than an empty result: "/a.ini" gives "/", and
    // "c:\x\a.ini" gives "c:/x".
    return slash == 0 ? QStringLiteral("/") : p.left(slash);
}

StartupResult ParseStartup(const QStringList& arguments, const StyleHome& home) {
    StartupResult result;
    StartupConfig& c = result.config;
    // An empty list gives an empty name, which then fails the name check below.
    const QString invoked = arguments.isEmpty() ? QString() : ToSlashes(arguments.front());
    // completeBaseName drops only the last suffix, so "/opt/Brevonix.bin" gives "Brevonix".
    c.program = QFileInfo(invoked).completeBaseName();
    if (c.program.left(kNameCompared).compare(QLatin1String("Brevonix"), Qt::CaseInsensitive) !=
        0) {
        result.outcome = StartupOutcome::kIllegalName;
        return result;
    }
    c.english =
        c.program.left(kEnglishLength).compare(QLatin1String("BrevonixE"), Qt::CaseInsensitive) ==
        0;
    // The English name keeps its own file; for example, "BrevonixE2" gives "BrevonixE2.ini", while
    // any other accepted name uses "Brevonix.ini".
    c.ini = c.english ? c.program + QStringLiteral(".ini") : QStringLiteral("Brevonix.ini");

    QString style;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // "-h" stops parsing at once, even after other options, unless it was consumed as the
        // value of a preceding '+' option.
        if (a == QLatin1String("-h")) {
            result.outcome = StartupOutcome::kUsage;
            return result;
        }
        // Plain arguments and a lone "+" are skipped.
        if (a.size() < 2 || a[0] != QLatin1Char('+')) continue;
        const QChar option = a[1];
        const bool known = option == QLatin1Char('S') || option == QLatin1Char('h') ||
                           option == QLatin1Char('i') || option == QLatin1Char('s');
        // An unknown letter does not consume the next argument, and a known letter in the last
        // position has no value and is dropped.
        if (!known || i + 1 >= arguments.size()) continue;
        const QString& value = arguments[++i];
        if (option == QLatin1Char('S')) TakeValue(style, value, kStyleWidth);
        if (option == QLatin1Char('h')) TakeValue(c.hsms, value, kSectionWidth);
        if (option == QLatin1Char('i')) TakeValue(c.ini, ToSlashes(value), kIniWidth);
        if (option == QLatin1Char('s')) TakeValue(c.secs, value, kSectionWidth);
    }

    // The style file's directory comes from the INI setting when it has one. Otherwise the
    // executable's directory is used, unless that directory exists, cannot be written, and a user
    // configuration directory is known.
    QString dir = DirectoryPart(c.ini);
    if (dir.isEmpty()) {
        const QFileInfo exe(home.exeDir);
        dir = exe.isDir() && !exe.isWritable() && !home.userConfigDir.isEmpty() ? home.userConfigDir
                                                                                : home.exeDir;
    }
    // Avoids a doubled slash when dir is "/" or already ends in one.
    const QString sep = dir.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    style = ToSlashes(style);
    if (style.startsWith(QLatin1Char('/'))) {
        c.styleFile = style;  // an absolute +S path names the file itself
    } else if (!style.isEmpty()) {
        c.styleFile = dir + sep + style;
    } else {
        // The default is the INI base name plus "Win.ini"; for example, "Brevonix.ini" gives
        // "BrevonixWin.ini" in dir.
        c.styleFile = dir + sep + QFileInfo(c.ini).completeBaseName() + QStringLiteral("Win.ini");
    }
    return result;
}

QString UsageText(const QString& program) {
    return QStringLiteral(
               "Usage: %1 [options]\n\n  options --\n  -h              : Display usage\n"
               "  +i ini_file     : Setting file name  (Brevonix.ini)\n"
               "  +s SECS_Section : Section name of SECS-1 setting (SECS)\n"
               "  +h HSMS_Section : Section name of HSMS-SS setting (HSMS)\n"
               "  +S style_file   : Name of file to save operation style  (BrevonixWin.ini)\n")
        .arg(program);
}

}  // namespace qx::ui
