/*
 * Checks the window placement helpers. A position is read from and written as four numbers in the
 * order left, right, top, bottom. It maps to and from a QRect, and it is fitted into a screen of a
 * given size.
 */
#include <gtest/gtest.h>

#include "frontend/app/placement.h"

namespace qx::ui {
namespace {

// Blanks inside a number are skipped, so "5 0 0" reads as 500. An empty text, three or five
// fields, or a field that is not a number gives nullopt. FormatPos puts ", " between the four
// fields.
TEST(Placement, ParsePos) {
    struct Case {
        const char* text;
        std::optional<WindowRect> want;
    };
    const Case cases[] = {
        {"100, 500, 80, 400", WindowRect{100, 500, 80, 400}},
        {"100,500,80,400", WindowRect{100, 500, 80, 400}},
        {" -10 , 5 0 0, 8 0,400", WindowRect{-10, 500, 80, 400}},
        {"", std::nullopt},
        {"1, 2, 3", std::nullopt},
        {"1, 2, 3, 4, 5", std::nullopt},
        {"1, 2, x, 4", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParsePos(QString::fromUtf8(c.text)), c.want);
    }
    EXPECT_EQ(FormatPos({100, 500, 80, 400}), QStringLiteral("100, 500, 80, 400"));
}

TEST(Placement, RectMapsToQRectWithExclusiveEdges) {
    const WindowRect r{100, 500, 80, 400};
    // Width is right minus left and height is bottom minus top (500-100=400, 400-80=320), so right
    // and bottom lie just past the rect. FromQRect gives back the same four values.
    EXPECT_EQ(r.ToQRect(), QRect(100, 80, 400, 320));
    EXPECT_EQ(WindowRect::FromQRect(r.ToQRect()), r);
}

// On a 1024x768 screen, a rect larger than the screen is cut down to the screen. Otherwise the
// rect keeps its size and is shifted inside: the 300-wide {-40,260} becomes 0..300, and the
// 200-wide {900,1100} becomes 824..1024.
TEST(Placement, FitIntoAvailableSpace) {
    struct Case {
        const char* name;
        WindowRect in;
        WindowRect want;
    };
    const Case cases[] = {
        {"inside stays", {100, 500, 80, 400}, {100, 500, 80, 400}},
        {"wider and taller than the screen", {-50, 3000, 10, 2000}, {0, 1024, 0, 768}},
        {"negative left moves right", {-40, 260, -5, 95}, {0, 300, 0, 100}},
        {"beyond the right edge moves left", {900, 1100, 700, 800}, {824, 1024, 668, 768}},
        {"exactly the screen", {0, 1024, 0, 768}, {0, 1024, 0, 768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FitRect(c.in, 1024, 768), c.want);
    }
}

}  // namespace
}  // namespace qx::ui
