/*
 * Checks StyleFile, a store of sections and keys in INI form tied to one path. Calls go Load, then
 * Get or Set with a default for absent or unreadable values, then Save. Save writes the file back,
 * changing only the keys that were set and keeping every other line.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "frontend/app/style_file.h"

namespace qx::ui {
namespace {

QString Read(const QString& path) {
    QFile f(path);
    // Gives an empty string when the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void Write(const QString& path, const char* text) {
    QFile f(path);
    // On failure the ASSERT only returns from this helper, so the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

TEST(StyleFile, MissingFileGivesDefaults) {
    StyleFile style(QStringLiteral("/nonexistent/dir/BrevonixWin.ini"));
    style.Load();
    EXPECT_EQ(style.GetInt(QStringLiteral("MainFrm"), QStringLiteral("Show"), 1), 1);
    EXPECT_EQ(style.GetString(QStringLiteral("MainFrm"), QStringLiteral("Pos")), QString());
    // Save fails because the directory does not exist, and no defaults are written anywhere.
    EXPECT_FALSE(style.Save());
}

// Section and key names match without regard to case, and blanks around keys and values are
// trimmed. GetInt gives the default for a value that is not a number ("Cond=x" gives 7) and for a
// key that exists only in another section.
TEST(StyleFile, ReadsWithoutRegardToCaseAndBlanks) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    Write(
        path,
        "; kept\n[mainfrm]\n  save = 1 \nPos=100, 500, 80, 400\nCond=x\n[MainView]\nSplitW=300\n");
    StyleFile style(path);
    style.Load();
    EXPECT_EQ(style.GetInt(QStringLiteral("MainFrm"), QStringLiteral("Save"), 0), 1);
    EXPECT_EQ(style.GetString(QStringLiteral("MAINFRM"), QStringLiteral("pos")),
              QStringLiteral("100, 500, 80, 400"));
    EXPECT_EQ(style.GetInt(QStringLiteral("MainFrm"), QStringLiteral("Cond"), 7), 7);
    EXPECT_EQ(style.GetInt(QStringLiteral("MainView"), QStringLiteral("SplitW"), 155), 300);
    EXPECT_EQ(style.GetInt(QStringLiteral("MainView"), QStringLiteral("Save"), 0), 0);
}

// Existing keys are rewritten where they stand. A new key goes after the last line of its section,
// before the blank line. A new section is added at the end of the file. The comment and the
// untouched keys stay as they were.
TEST(StyleFile, WritesKeysInPlaceAndKeepsOtherLines) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    Write(path, "; kept\n[MainFrm]\nSave=0\nOther=abc\n\n[MainView]\nSplitW=300\n");
    StyleFile style(path);
    style.Load();
    style.SetInt(QStringLiteral("MainFrm"), QStringLiteral("Save"), 1);
    style.SetString(QStringLiteral("MainFrm"), QStringLiteral("Pos"), QStringLiteral("1, 2, 3, 4"));
    style.SetInt(QStringLiteral("MainView"), QStringLiteral("SplitW"), 120);
    style.SetInt(QStringLiteral("New"), QStringLiteral("Key"), -5);
    ASSERT_TRUE(style.Save());
    EXPECT_EQ(Read(path), QStringLiteral("; kept\n[MainFrm]\nSave=1\nOther=abc\nPos=1, 2, 3, 4\n\n"
                                         "[MainView]\nSplitW=120\n[New]\nKey=-5\n"));
}

}  // namespace
}  // namespace qx::ui
