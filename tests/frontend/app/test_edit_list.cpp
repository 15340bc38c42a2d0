/*
 * Tests for the trace pane widget: how many lines it keeps and how many old lines it drops at
 * once, no dropping while a scroll bar thumb is held, following the end only when the view is
 * already there, line-end conversion, and where the caret goes on the first focus. Each fixture
 * test gets a fresh 300x120 widget that is shown and waited on until exposed, so its scroll bars
 * have real ranges.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <memory>
#include <string>

#include "frontend/app/edit_list.h"
#include "tests/frontend/app/frontend_support.h"

namespace qx::ui {
namespace {

std::string Lines(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
}

QString FirstLine(const CEditList& e) {
    // The first block is the oldest line still kept, which shows where removal cut.
    return e.document()->firstBlock().text();
}

class EditListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::EnsureApp();
        owner_ = std::make_unique<CEditList>();
        // owner_ keeps the widget alive for the test; edit_ is the raw pointer the tests use.
        edit_ = owner_.get();
        edit_->resize(300, 120);
        edit_->show();
        // Scroll bar maximums only mean something once the window is laid out and exposed, and
        // later checks rely on them.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(edit_));
    }
    std::unique_ptr<CEditList> owner_;
    CEditList* edit_ = nullptr;
};

TEST_F(EditListTest, KeepsTenThousandLinesAndDropsTheOldestThousandAfter) {
    edit_->AppendText(Lines(0, 10000));
    // Reaching the limit exactly removes nothing.
    EXPECT_EQ(edit_->LineCount(), 10000);
    EXPECT_EQ(FirstLine(*edit_), QStringLiteral("line 0"));

    edit_->AppendText(Lines(10000, 10001));
    EXPECT_EQ(edit_->LineCount(), 9001);
    EXPECT_EQ(FirstLine(*edit_), QStringLiteral("line 1000"));
    // The text ends in a line feed, so the document has one empty block more.
    EXPECT_EQ(edit_->document()->blockCount(), 9002);
    // Block 9000 is the 9001st line, the newest one.
    EXPECT_EQ(edit_->document()->findBlockByNumber(9000).text(), QStringLiteral("line 10000"));
}

TEST_F(EditListTest, NoRemovalWhileAScrollBarIsDragged) {
    // As this test uses it: at most 10 lines, with old lines removed in blocks of 5.
    edit_->SetLimits(10, 5);
    edit_->AppendText(Lines(0, 10));
    for (QScrollBar* bar : {edit_->verticalScrollBar(), edit_->horizontalScrollBar()}) {
        SCOPED_TRACE(bar == edit_->verticalScrollBar() ? "vertical" : "horizontal");
        // Holding the thumb must be reported as kThumbTrack, the state in which appends leave the
        // oldest lines alone.
        bar->setSliderDown(true);
        EXPECT_EQ(bar == edit_->verticalScrollBar() ? edit_->LastVerticalScrollCode()
                                                    : edit_->LastHorizontalScrollCode(),
                  CEditList::kThumbTrack);
        const int before = edit_->LineCount();
        edit_->AppendText(Lines(100, 103));
        // All three new lines stay even though the pane is already over its limit of 10.
        EXPECT_EQ(edit_->LineCount(), before + 3);
        EXPECT_EQ(FirstLine(*edit_), QStringLiteral("line 0"));
        bar->setSliderDown(false);
    }
    // Released: the next append enforces the limit in whole blocks.
    edit_->AppendText(Lines(200, 201));
    EXPECT_EQ(edit_->LineCount(), 17 - 10);
    EXPECT_EQ(FirstLine(*edit_), QStringLiteral("line 100"));
}

TEST_F(EditListTest, FollowsTheEndOnlyWhenTheUserIsThere) {
    edit_->AppendText(Lines(0, 50));
    QScrollBar* bar = edit_->verticalScrollBar();
    // 50 lines overflow a 120-pixel pane, so the bar has a range to test against.
    ASSERT_GT(bar->maximum(), 0);
    // A fresh pane follows appends to the end.
    EXPECT_EQ(bar->value(), bar->maximum());
    edit_->AppendText(Lines(50, 60));
    EXPECT_EQ(bar->value(), bar->maximum());

    // Once the user moves off the end, the view stays at 3 while the range grows under it.
    bar->setValue(3);
    const int oldMax = bar->maximum();
    edit_->AppendText(Lines(60, 70));
    EXPECT_GT(bar->maximum(), oldMax);
    EXPECT_EQ(bar->value(), 3);

    // ViewLastLine brings the view back to the end.
    edit_->ViewLastLine();
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Lines wider than the pane bring up the horizontal scroll bar, which takes
// height from the view: a pane that was following must still follow, after a
// Clear and through a burst of such lines.
TEST_F(EditListTest, KeepsFollowingWhenWideLinesBringTheHorizontalBar) {
    // A 200-character item line, far wider than the 300-pixel pane.
    const std::string wide = "  <A \"" + std::string(200, 'w') + "\">\r\n";
    QScrollBar* bar = edit_->verticalScrollBar();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first" : "after Clear");
        edit_->Clear();
        edit_->AppendText(Lines(0, 30));
        ASSERT_EQ(bar->value(), bar->maximum());
        for (int burst = 0; burst < 20; ++burst) {
            edit_->AppendText(wide + Lines(burst, burst + 3));
            // Lets the horizontal bar appear and the view lay out again before the check, as
            // happens between bursts in a running program.
            QCoreApplication::processEvents();
            ASSERT_EQ(bar->value(), bar->maximum()) << "burst " << burst;
        }
        EXPECT_TRUE(edit_->horizontalScrollBar()->isVisible());
    }
    // Scrolled up by the user: the pane stays where it is through the same lines.
    bar->setValue(2);
    edit_->AppendText(wide + Lines(0, 3));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 2);
}

TEST_F(EditListTest, LineEndsAndCounting) {
    edit_->AppendText("a\r\nb\r\n");
    edit_->AppendText("c\n");
    edit_->AppendText("");
    // CR LF and LF both become a single line end, and an empty append adds nothing.
    EXPECT_EQ(edit_->toPlainText(), QStringLiteral("a\nb\nc\n"));
    // Three lines: the empty block after the trailing line feed is not counted.
    EXPECT_EQ(edit_->LineCount(), 3);
    edit_->AppendText("\xe3\x83\xa1\xe3\x83\x83 (-8)\r\n");
    // The bytes are taken as UTF-8, so multi-byte characters come through as single characters.
    EXPECT_TRUE(edit_->toPlainText().endsWith(QStringLiteral("\u30e1\u30c3 (-8)\n")));
}

TEST_F(EditListTest, ClearThenViewLastLineOnAnEmptyPane) {
    edit_->AppendText(Lines(0, 40));
    edit_->Clear();
    EXPECT_EQ(edit_->LineCount(), 0);
    EXPECT_TRUE(edit_->toPlainText().isEmpty());
    edit_->ViewLastLine();
    // On an empty pane ViewLastLine keeps the bar at 0 and adds no text.
    EXPECT_EQ(edit_->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(edit_->toPlainText().isEmpty());
    edit_->AppendText(Lines(0, 1));
    EXPECT_EQ(edit_->LineCount(), 1);
}

// Not a fixture test: the caret is moved to the start before the widget is first shown and
// focused.
TEST(EditListFocus, FirstFocusPutsTheCaretAtTheEnd) {
    test::EnsureApp();
    CEditList edit;
    edit.AppendText(Lines(0, 5));
    QTextCursor c = edit.textCursor();
    c.setPosition(0);
    edit.setTextCursor(c);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    ASSERT_TRUE(test::WaitUntil([&] { return edit.hasFocus(); }));
    // characterCount includes the document's closing paragraph separator, so the last caret
    // position is one less than the count.
    const int end = edit.document()->characterCount() - 1;
    EXPECT_EQ(edit.textCursor().position(), end);
    EXPECT_FALSE(edit.textCursor().hasSelection());
    // The pane stays read-only through the focus change.
    EXPECT_TRUE(edit.isReadOnly());

    // Only the first focus moves the caret.
    c.setPosition(0);
    edit.setTextCursor(c);
    edit.clearFocus();
    // A second focus after clearFocus leaves the caret where the test put it.
    edit.setFocus();
    ASSERT_TRUE(test::WaitUntil([&] { return edit.hasFocus(); }));
    EXPECT_EQ(edit.textCursor().position(), 0);
}

}  // namespace
}  // namespace qx::ui
