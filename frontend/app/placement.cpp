/*
 * Converts the style file's "Pos" text to and from a WindowRect and fits a saved rectangle into an
 * area that starts at 0,0, one axis at a time.
 */
#include "frontend/app/placement.h"

#include <QStringList>

namespace qx::ui {
namespace {

// One axis of the fitting: [lo, hi) into [0, span).
void FitAxis(int& lo, int& hi, int span) {
    // With span 1000: [-50, 750) becomes [0, 800), [600, 1200) becomes [400, 1000), and [-10,
    // 1500) becomes [0, 1000).
    if (hi - lo > span) {
        lo = 0;
        hi = span;
    } else if (lo < 0) {
        hi -= lo;
        lo = 0;
    } else if (hi > span) {
        lo -= hi - span;
        hi = span;
    }
}

}  // namespace

std::optional<WindowRect> ParsePos(const QString& text) {
    QString compact = text;
    // Spaces and tabs are removed, so "0, 800, 0, 600" parses, while an empty field makes toInt
    // fail.
    compact.remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
    const QStringList parts = compact.split(QLatin1Char(','));
    if (parts.size() != 4) return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok, 10);
        if (!ok) return std::nullopt;
    }
    return WindowRect{v[0], v[1], v[2], v[3]};
}

QString FormatPos(const WindowRect& r) {
    // The fields are written in the same left, right, top, bottom order that ParsePos reads.
    return QStringLiteral("%1, %2, %3, %4").arg(r.left).arg(r.right).arg(r.top).arg(r.bottom);
}

WindowRect FitRect(WindowRect r, int width, int height) {
    FitAxis(r.left, r.right, width);
    FitAxis(r.top, r.bottom, height);
    return r;
}

}  // namespace qx::ui
