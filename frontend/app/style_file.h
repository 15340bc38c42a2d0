// The style file: a small INI file ("[Section]" lines and "Key=Value" lines)
// that keeps the window's operating style. Sections and keys match without
// regard to case; lines this program does not own are kept as they are.
#pragma once

#include <QString>
#include <QStringList>

namespace qx::ui {

class StyleFile {
  public:
    StyleFile() = default;
    explicit StyleFile(QString path);

    const QString& Path() const { return path_; }

    // Reads the file; a missing file is an empty one.
    void Load();
    // Writes the file through a temporary next to it. False when it cannot.
    bool Save() const;

    QString GetString(const QString& section, const QString& key,
                      const QString& fallback = {}) const;
    // The value read as a decimal number; fallback when missing or not a number.
    int GetInt(const QString& section, const QString& key, int fallback) const;
    void SetString(const QString& section, const QString& key, const QString& value);
    void SetInt(const QString& section, const QString& key, int value);

  private:
    // Index of the "[section]" line, or -1.
    qsizetype FindSection(const QString& section) const;
    // Index of the key's line inside the section starting at `head`, or -1.
    qsizetype FindKey(qsizetype head, const QString& key) const;

    QString path_;
    QStringList lines_;
};

}  // namespace qx::ui
