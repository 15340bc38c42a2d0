/*
 * Holds the style file as a list of text lines. Load fills the list, the getters and setters
 * search and edit it, and Save writes it back, so lines that are never touched come out unchanged.
 * Sections and keys are found by linear scans without regard to case, and a section runs from its
 * header line to the next header line.
 */
#include "frontend/app/style_file.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace qx::ui {
namespace {

bool IsSectionLine(const QString& line) {
    const QString t = line.trimmed();
    return t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'));
}

QString SectionName(const QString& line) {
    const QString t = line.trimmed();
    // Strips the brackets and the spaces inside them, so "[ Window ]" gives "Window".
    return t.mid(1, t.size() - 2).trimmed();
}

}  // namespace

StyleFile::StyleFile(QString path) : path_(std::move(path)) {}

void StyleFile::Load() {
    lines_.clear();
    QFile file(path_);
    // A file that cannot be opened leaves the list empty, exactly like a missing file.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    QTextStream in(&file);
    while (!in.atEnd()) lines_.append(in.readLine());
}

bool StyleFile::Save() const {
    QSaveFile file(path_);
    // QSaveFile writes a temporary file and commit renames it over the target, so a failure leaves
    // the old file intact.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    QTextStream out(&file);
    for (const QString& line : lines_) out << line << '\n';
    out.flush();
    return file.commit();
}

qsizetype StyleFile::FindSection(const QString& section) const {
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        if (IsSectionLine(lines_[i]) &&
            SectionName(lines_[i]).compare(section, Qt::CaseInsensitive) == 0) {
            // When a section name repeats, the first one wins, and later copies are never read or
            // changed.
            return i;
        }
    }
    return -1;
}

qsizetype StyleFile::FindKey(qsizetype head, const QString& key) const {
    for (qsizetype i = head + 1; i < lines_.size() && !IsSectionLine(lines_[i]); ++i) {
        const qsizetype eq = lines_[i].indexOf(QLatin1Char('='));
        // eq > 0 skips lines without '=' and lines whose key would be empty.
        if (eq > 0 && lines_[i].left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

QString StyleFile::GetString(const QString& section, const QString& key,
                             const QString& fallback) const {
    const qsizetype head = FindSection(section);
    if (head < 0) return fallback;
    const qsizetype at = FindKey(head, key);
    if (at < 0) return fallback;
    const QString& line = lines_[at];
    // The value is everything after the first '=' with its ends trimmed, so "a = b=c" yields
    // "b=c".
    return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
}

int StyleFile::GetInt(const QString& section, const QString& key, int fallback) const {
    bool ok = false;
    // The empty default fallback makes a missing key fail toInt, which then gives `fallback`.
    const int value = GetString(section, key).toInt(&ok, 10);
    return ok ? value : fallback;
}

void StyleFile::SetString(const QString& section, const QString& key, const QString& value) {
    const QString line = key + QLatin1Char('=') + value;
    qsizetype head = FindSection(section);
    if (head < 0) {
        // A missing section is appended at the end of the file together with its first key.
        lines_.append(QLatin1Char('[') + section + QLatin1Char(']'));
        lines_.append(line);
        return;
    }
    const qsizetype at = FindKey(head, key);
    if (at >= 0) {
        lines_[at] = line;
        return;
    }
    // After the section's last entry, before any blank lines that end it.
    qsizetype end = head + 1;
    while (end < lines_.size() && !IsSectionLine(lines_[end])) ++end;
    while (end > head + 1 && lines_[end - 1].trimmed().isEmpty()) --end;
    lines_.insert(end, line);
}

void StyleFile::SetInt(const QString& section, const QString& key, int value) {
    SetString(section, key, QString::number(value));
}

}  // namespace qx::ui
