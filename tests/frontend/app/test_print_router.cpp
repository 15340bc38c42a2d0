#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontend/app/main_view.h"
#include "frontend/app/print_router.h"
#include "tests/frontend/app/frontend_support.h"

namespace qx::ui {
namespace {

QString PaneText(CMainView& view, int pane) {
    return view.Pane(pane)->Edit()->toPlainText();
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

TEST_F(PrintRouterTest, CallerWaitsUntilItsLineIsInThePane) {
    std::atomic<bool> returned{false};
    std::thread t([&] {
        ConvPrintCallback(0x80, "to the right\r\n");
        returned = true;
    });
    // The window thread serves no events yet: the caller must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    EXPECT_TRUE(test::WaitUntil([&] { return returned.load(); }));
    t.join();
    EXPECT_EQ(PaneText(*view_, 1), QStringLiteral("to the right\n"));
    EXPECT_TRUE(PaneText(*view_, 0).isEmpty());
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
    EXPECT_TRUE(test::WaitUntil([&] { return done.load() == kThreads; }, 60000));
    for (auto& t : threads) t.join();

    for (int pane = 0; pane < 2; ++pane) {
        SCOPED_TRACE(pane);
        const QStringList lines =
            PaneText(*view_, pane).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), kThreads / 2 * kLines);
        EXPECT_EQ(view_->Pane(pane)->Edit()->LineCount(), kThreads / 2 * kLines);
        int next[kThreads] = {};
        for (const QString& line : lines) {
            const int k = line.mid(1, line.indexOf(QLatin1Char(' ')) - 1).toInt();
            ASSERT_EQ(k % 2, pane) << line.toStdString();
            EXPECT_EQ(line.mid(line.indexOf(QLatin1Char(' ')) + 1).toInt(), next[k]++);
        }
    }
}

TEST_F(PrintRouterTest, CallersDoNotWaitWhileTheWindowIsInsideTheConverter) {
    {
        PrintRouter::BusyScope busy;
        std::thread t([] { ConvPrintCallback(0, "A\r\n"); });
        t.join();  // returns although the window thread serves no events
        EXPECT_TRUE(PaneText(*view_, 0).isEmpty());
    }
    // The window thread's own line comes after the one queued before it.
    ConvPrintCallback(0, "B\r\n");
    EXPECT_EQ(PaneText(*view_, 0), QStringLiteral("A\nB\n"));
}

TEST_F(PrintRouterTest, QueuedLinesAppearOnceTheWindowIsBack) {
    {
        PrintRouter::BusyScope busy;
        std::thread t([] { ConvPrintCallback(0x80, "queued\r\n"); });
        t.join();
    }
    EXPECT_TRUE(test::WaitUntil([&] { return !PaneText(*view_, 1).isEmpty(); }));
    EXPECT_EQ(PaneText(*view_, 1), QStringLiteral("queued\n"));
}

TEST_F(PrintRouterTest, ClosingTheWindowReleasesWaitingCallers) {
    std::atomic<bool> returned{false};
    std::thread t([&] {
        ConvPrintCallback(0, "never shown\r\n");
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    view_.reset();
    t.join();
    EXPECT_TRUE(returned.load());
    // No window at all: the converter's lines are dropped at once.
    std::thread later([] { ConvPrintCallback(0x80, "dropped\r\n"); });
    later.join();
}

}  // namespace
}  // namespace qx::ui
