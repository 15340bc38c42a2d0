// Shared pieces of the desktop program's tests: the application object on the
// offscreen platform, event-driven waits and settings files on free ports.
#pragma once

#include <QString>
#include <functional>

class QTemporaryDir;

namespace qx::test {

// Creates the one QApplication of the test process on first use.
void EnsureApp();

// Processes events until pred holds or timeout_ms passed; the final pred().
bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = 10000);

void WriteTextFile(const QString& path, const QString& text);
QString ReadTextFile(const QString& path);

// A settings file in dir: [SECS] SECS-I on the serial device secsDevice (a
// pseudo-terminal in the tests) for device id 2; [HSMS] given by hsmsMode for
// device id 1, on hsmsPort, or on hsmsDevice when hsmsMode makes it SECS-I.
// The device ids differ so that a relayed message is refused at once.
// Returns its path.
QString WriteSettings(const QString& dir, const QString& secsDevice, int hsmsPort,
                      int hsmsMode = 0x11, const QString& hsmsDevice = {});

// Waits, serving the window's events, until the converter's last stop has
// finished closing the links.
void WaitConverterClosed();

}  // namespace qx::test
