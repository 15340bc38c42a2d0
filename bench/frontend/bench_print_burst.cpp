// A burst of converter lines through the print callback into the two panes,
// with the window thread running its event loop: lines per second, and the
// longest time the window thread went without serving its timer.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frontend/app/main_view.h"
#include "frontend/app/print_router.h"

namespace {

// Threads per pane each print `lines` lines of a three-line record shape.
void BM_PrintBurst(benchmark::State& state) {
    const int threadsPerPane = static_cast<int>(state.range(0));
    const int lines = static_cast<int>(state.range(1));
    qx::ui::CMainView view(qx::ui::CMainView::kDefaultSplitWidth);
    view.resize(800, 400);
    view.show();
    qint64 worstGapMs = 0;
    for (auto _ : state) {
        view.ClearPanes();
        std::atomic<int> running{2 * threadsPerPane};
        QEventLoop loop;
        QTimer tick;
        QElapsedTimer sinceTick;
        sinceTick.start();
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            worstGapMs = std::max(worstGapMs, sinceTick.restart());
            if (running.load() == 0) loop.quit();
        });
        tick.start(5);
        std::vector<std::thread> threads;
        for (int t = 0; t < 2 * threadsPerPane; ++t) {
            threads.emplace_back([&, t] {
                const int flags = (t % 2) ? 0x80 : 0;
                for (int i = 0; i < lines; ++i) {
                    const std::string line =
                        "> 101502.123: RECEIVE : LEN:  12 DEV:0x0001 W S1F13    "
                        "XID:0x0001." +
                        std::to_string(i) + " : S1F13\r\n";
                    qx::ui::ConvPrintCallback(flags, line.c_str());
                }
                --running;
            });
        }
        loop.exec();
        for (auto& th : threads) th.join();
    }
    state.SetItemsProcessed(state.iterations() * 2 * threadsPerPane * lines);
    state.counters["worst_gap_ms"] = static_cast<double>(worstGapMs);
}
BENCHMARK(BM_PrintBurst)
    ->Args({1, 5000})
    ->Args({2, 5000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Appending one block of lines straight into a pane (the window thread's share).
void BM_AppendBlock(benchmark::State& state) {
    qx::ui::CEditList edit;
    const int lines = static_cast<int>(state.range(0));
    std::string block;
    for (int i = 0; i < lines; ++i) block += "  <A \"line " + std::to_string(i) + "\">\r\n";
    for (auto _ : state) edit.AppendText(block);
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_AppendBlock)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

// The application object lives here, not in a function-static: destroyed by
// the exit handlers it would outlive Qt's own globals and crash at exit.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qt_argc = 1;
    char name[] = "bench";
    char* qt_argv[] = {name, nullptr};
    QApplication app(qt_argc, qt_argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
