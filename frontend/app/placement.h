// The saved window placement: the "Pos" text of the style file and the
// fitting of a saved rectangle into the space the screen offers.
#pragma once

#include <QRect>
#include <QString>
#include <optional>

namespace qx::ui {

// A window rectangle with exclusive right and bottom edges, in the order the
// style file keeps it.
struct WindowRect {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;

    static WindowRect FromQRect(const QRect& r) {
        return {r.x(), r.x() + r.width(), r.y(), r.y() + r.height()};
    }
    QRect ToQRect() const { return {left, top, right - left, bottom - top}; }
    bool operator==(const WindowRect&) const = default;
};

// "left, right, top, bottom"; nothing unless it holds exactly four numbers.
std::optional<WindowRect> ParsePos(const QString& text);
QString FormatPos(const WindowRect& r);

// Moves the rectangle into 0..width and 0..height, and shrinks it to exactly
// that span along an axis where it is larger.
WindowRect FitRect(WindowRect r, int width, int height);

}  // namespace qx::ui
