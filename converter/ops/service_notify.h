// Notifications to the service manager (systemd's notify protocol, through
// libsystemd): READY=1 once both links are open, STATUS= with the links'
// status texts, WATCHDOG=1 while the relay is healthy. Without NOTIFY_SOCKET
// in the environment every call does nothing.
#pragma once

#include <cstdint>
#include <string>

namespace qx::ops {

class ServiceNotifier {
  public:
    ServiceNotifier();

    [[nodiscard]] bool enabled() const { return enabled_; }
    // Watchdog period the manager expects, microseconds (0: no watchdog).
    [[nodiscard]] std::uint64_t watchdog_usec() const { return watchdog_usec_; }

    void Ready(const std::string& status);
    void Status(const std::string& status);
    // Sends WATCHDOG=1 when `healthy` and half the period has passed since the
    // last one; a relay that is not healthy gets no keep-alive, so the manager
    // restarts the service once the period runs out.
    void Tick(bool healthy, std::int64_t now_ms);
    void Stopping();

  private:
    bool enabled_ = false;
    std::uint64_t watchdog_usec_ = 0;
    std::int64_t last_beat_ms_ = 0;
};

}  // namespace qx::ops
