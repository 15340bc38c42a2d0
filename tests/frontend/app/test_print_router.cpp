#include <gtest/gtest.h>

#include <QStringList>
#include <QTextDocument>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converter/core/pane_buffer.h"
#include "frontend/app/main_view.h"
#include "frontend/app/print_router.h"
#include "tests/frontend/app/frontend_support.h"

namespace qx::ui {
namespace {

QString PaneText(CMainView& view, int pane) {
    return view.Pane(pane)->Edit()->toPlainText();
}

std::string Numbered(int i) {
    return "line " + std::to_string(i) + "\r\n";
}

class PrintRouterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::EnsureApp();
        view_ = std::make_unique<CMainView>(CMainView::kDefaultSplitWidth);
        view_->resize(500, 200);
        view_->show();
    }
    std::unique_ptr<CMainView> view_;
};

// The converter's threads hand over their lines and go on; the window draws
// them later. A caller that waited for the window would hold back the relay.
TEST_F(PrintRouterTest, CallersNeverWaitForTheWindow) {
    std::mutex mu;
    std::condition_variable cv;
    bool returned = false;
    std::thread t([&] {
        for (int i = 0; i < 500; ++i) ConvPrintCallback(i % 2 ? 0x80 : 0, Numbered(i).c_str());
        std::lock_guard lock(mu);
        returned = true;
        cv.notify_all();
    });
    {
        // The window thread serves no events meanwhile.
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return returned; });
    }
    const bool wasReturned = returned;
    if (!wasReturned) view_.reset();  // releases a caller that waits for the window
    t.join();
    ASSERT_TRUE(wasReturned);
    EXPECT_TRUE(PaneText(*view_, 0).isEmpty());
    EXPECT_TRUE(test::WaitUntil([&] { return view_->Pane(1)->Edit()->LineCount() == 250; }));
    EXPECT_EQ(view_->Pane(0)->Edit()->LineCount(), 250);
}

TEST_F(PrintRouterTest, LinesFromManyThreadsKeepTheirOrderInTheirPane) {
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([k, &done] {
            const int flags = (k % 2) ? 0x80 : 0;
            for (int i = 0; i < kLines; ++i) {
                ConvPrintCallback(
                    flags, ("T" + std::to_string(k) + " " + std::to_string(i) + "\r\n").c_str());
            }
            ++done;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(test::WaitUntil([&] {
        return view_->Pane(0)->Edit()->LineCount() == kThreads / 2 * kLines &&
               view_->Pane(1)->Edit()->LineCount() == kThreads / 2 * kLines;
    }));

    for (int pane = 0; pane < 2; ++pane) {
        SCOPED_TRACE(pane);
        const QStringList lines =
            PaneText(*view_, pane).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), kThreads / 2 * kLines);
        int next[kThreads] = {};
        for (const QString& line : lines) {
            const int k = line.mid(1, line.indexOf(QLatin1Char(' ')) - 1).toInt();
            ASSERT_EQ(k % 2, pane) << line.toStdString();
            EXPECT_EQ(line.mid(line.indexOf(QLatin1Char(' ')) + 1).toInt(), next[k]++);
        }
    }
}

// Lines that wait together are drawn with one edit of each pane.
TEST_F(PrintRouterTest, WaitingLinesAreDrawnInOneEditPerPane) {
    int edits[2] = {0, 0};
    for (int pane = 0; pane < 2; ++pane) {
        QObject::connect(view_->Pane(pane)->Edit()->document(), &QTextDocument::contentsChange,
                         view_.get(), [&edits, pane](int, int, int added) {
                             if (added > 0) ++edits[pane];
                         });
    }
    for (int i = 0; i < 200; ++i) ConvPrintCallback(i < 150 ? 0 : 0x80, Numbered(i).c_str());
    EXPECT_TRUE(PaneText(*view_, 0).isEmpty());  // drawn on the timer, not in the call
    ASSERT_TRUE(test::WaitUntil([&] { return view_->Pane(1)->Edit()->LineCount() == 50; }));
    EXPECT_EQ(view_->Pane(0)->Edit()->LineCount(), 150);
    EXPECT_EQ(edits[0], 1);
    EXPECT_EQ(edits[1], 1);
    EXPECT_TRUE(PaneText(*view_, 1).startsWith(QStringLiteral("line 150\nline 151\n")));
}

// A window that cannot keep up loses lines, shown by one marker in their place.
TEST_F(PrintRouterTest, FullPaneBufferDropsLinesBehindOneMarker) {
    const int total = static_cast<int>(conv::PaneBuffer::kMaxLines) + 70;
    for (int i = 0; i < total; ++i) ConvPrintCallback(0, Numbered(i).c_str());
    EXPECT_EQ(PrintRouter::Instance().Dropped(0), 70u);
    ASSERT_TRUE(test::WaitUntil([&] {
        return PaneText(*view_, 0).endsWith(QStringLiteral("... 70 lines not shown ...\n"));
    }));
    // Drained: there is room again, and new lines follow the marker.
    ConvPrintCallback(0, "after\r\n");
    ASSERT_TRUE(test::WaitUntil(
        [&] { return PaneText(*view_, 0).endsWith(QStringLiteral("not shown ...\nafter\n")); }));
    EXPECT_TRUE(PaneText(*view_, 1).isEmpty());
}

TEST_F(PrintRouterTest, ClosingTheWindowDropsWaitingAndLaterLines) {
    ConvPrintCallback(0, "never shown\r\n");
    view_.reset();
    std::thread later([] { ConvPrintCallback(0x80, "dropped\r\n"); });
    later.join();
    auto next = std::make_unique<CMainView>(CMainView::kDefaultSplitWidth);
    ConvPrintCallback(0, "shown\r\n");
    EXPECT_TRUE(test::WaitUntil([&] { return !PaneText(*next, 0).isEmpty(); }));
    EXPECT_EQ(PaneText(*next, 0), QStringLiteral("shown\n"));
}

TEST(PaneBufferTest, OrderBoundsAndMarkers) {
    struct Step {
        const char* push;  // pushed text, or nullptr for a Take
        bool wasEmpty;     // Push: the buffer was empty before
        const char* taken;
    };
    // At most three lines wait; lost lines become one marker each run.
    const Step steps[] = {
        {"a\r\n", true, nullptr},
        {"b\r\nc\r\n", false, nullptr},
        {"d\r\n", false, nullptr},
        {"e\r\n", false, nullptr},
        {nullptr, false, "a\r\nb\r\nc\r\n... 2 lines not shown ...\r\n"},
        {"f\r\n", true, nullptr},
        {nullptr, false, "f\r\n"},
        {nullptr, false, ""},
    };
    conv::PaneBuffer buffer(3, 1000);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.push != nullptr ? s.push : "take");
        if (s.push != nullptr) {
            EXPECT_EQ(buffer.Push(s.push), s.wasEmpty);
        } else {
            EXPECT_EQ(buffer.Take(), s.taken);
            EXPECT_TRUE(buffer.Empty());
        }
    }
    EXPECT_EQ(buffer.DroppedTotal(), 2u);

    // The byte bound counts as well.
    conv::PaneBuffer small(100, 8);
    EXPECT_TRUE(small.Push("1234\r\n"));
    small.Push("5678\r\n");
    EXPECT_EQ(small.Take(), "1234\r\n... 1 lines not shown ...\r\n");
}

}  // namespace
}  // namespace qx::ui
