/*
 * Helpers shared by the frontend tests: an application object created once and put on the
 * offscreen platform unless the environment picks one, a wait that runs a real event loop checked
 * every 2 ms, UTF-8 text file reading and writing, a settings-file writer and a wait for the
 * converter's close. WaitConverterClosed is built on WaitUntil so the window thread keeps serving
 * events while the converter shuts its links down.
 */
#include "tests/frontend/app/frontend_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <memory>

#include "converter/core/qxsconv.h"

namespace qx::test {

void EnsureApp() {
    // Every test may call this; only the first call in the process builds the application.
    if (QApplication::instance() != nullptr) return;
    // Must run before the QApplication is built; a platform already set in the environment, such
    // as a real display, is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so both are static and outlive this call.
    static int argc = 1;
    static char name[] = "Brevonix";
    static char* argv[] = {name, nullptr};
    // Never deleted, so the application lasts until the process ends.
    static auto* app = new QApplication(argc, argv);
    (void)app;
}

bool WaitUntil(const std::function<bool()>& pred, int timeout_ms) {
    // A predicate that already holds returns at once without starting a loop.
    if (pred()) return true;
    // A real event loop: posted events are served at once, not after a nap.
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // Quitting on the timeout as well bounds the loop even when pred never holds.
        if (pred() || clock.elapsed() >= timeout_ms) loop.quit();
    });
    poll.start(2);
    loop.exec();
    // The result is pred itself, not whether time ran out, so a success on the last tick still
    // counts as true.
    return pred();
}

void WriteTextFile(const QString& path, const QString& text) {
    QFile f(path);
    // A file that cannot be opened is skipped silently, and nothing is written.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8());
}

QString ReadTextFile(const QString& path) {
    QFile f(path);
    // A missing or unreadable file yields an empty string, just as an empty file does.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

QString WriteSettings(const QString& dir, const QString& secsDevice, int hsmsPort, int hsmsMode,
                      const QString& hsmsDevice) {
    const QString path = dir + QStringLiteral("/Brevonix.ini");
    // %1 is the directory (for both TRCDIR and QUEDIR), %2 the SECS device, %3 the port, %4 the
    // mode and %5 the HSMS device; the mode is written as 8 zero-padded hex digits, e.g. the
    // default 0x11 gives SECSMODE = 0x00000011.
    WriteTextFile(path, QStringLiteral("[SECSCOMMON]\n"
                                       "TRCDIR = %1/log\n"
                                       "QUEDIR = %1/log\n"
                                       "T3 = 5\n"
                                       "LINKINT = 0\n"
                                       "[SECS]\n"
                                       "SECSMODE = 0x00000000\n"
                                       "DEVID = 2\n"
                                       "SDEVICE = %2\n"
                                       "T1 = 500\n"
                                       "T2 = 10\n"
                                       "T4 = 45\n"
                                       "[HSMS]\n"
                                       "SECSMODE = 0x%4\n"
                                       "DEVID = 1\n"
                                       "HOST = 127.0.0.1\n"
                                       "PORT = %3\n"
                                       "SDEVICE = %5\n"
                                       "T5 = 1\n"
                                       "T6 = 5\n"
                                       "T7 = 10\n"
                                       "T8 = 5\n")
                            .arg(dir)
                            .arg(secsDevice)
                            .arg(hsmsPort)
                            .arg(hsmsMode, 8, 16, QLatin1Char('0'))
                            .arg(hsmsDevice));
    return path;
}

void WaitConverterClosed() {
    // The closing thread prints into the panes: keep the window thread serving it.
    WaitUntil([] { return QXSConvClosingState() != 1; }, 30000);
    // WaitUntil gives up after 30 s even if the state stays 1; this call then has its own 30000 ms
    // bound.
    QXSConvWaitClosed(30000);
}

}  // namespace qx::test
