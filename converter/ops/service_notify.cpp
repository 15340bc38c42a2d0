/*
 * Sends systemd notify messages through libsystemd when the manager provides a socket. The
 * constructor decides once whether sending is enabled and reads the watchdog period, and Tick
 * paces keep-alives against the last one sent.
 */
#include "converter/ops/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace qx::ops {

ServiceNotifier::ServiceNotifier() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    enabled_ = socket != nullptr && socket[0] != '\0';
    std::uint64_t usec = 0;
    if (enabled_ && sd_watchdog_enabled(0, &usec) > 0) watchdog_usec_ = usec;
}

void ServiceNotifier::Ready(const std::string& status) {
    if (!enabled_) return;
    sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void ServiceNotifier::Status(const std::string& status) {
    if (!enabled_) return;
    sd_notify(0, ("STATUS=" + status).c_str());
}

void ServiceNotifier::Tick(bool healthy, std::int64_t now_ms) {
    if (!enabled_ || watchdog_usec_ == 0 || !healthy) return;
    // Dividing microseconds by 2000 gives half the period in ms: a 30000000 us watchdog allows a
    // beat at most every 15000 ms, and the first healthy tick beats at once.
    const auto half_ms = static_cast<std::int64_t>(watchdog_usec_ / 2000);
    if (last_beat_ms_ != 0 && now_ms - last_beat_ms_ < half_ms) return;
    last_beat_ms_ = now_ms;
    sd_notify(0, "WATCHDOG=1");
}

void ServiceNotifier::Stopping() {
    if (!enabled_) return;
    sd_notify(0, "STOPPING=1");
}

}  // namespace qx::ops
