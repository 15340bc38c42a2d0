// The two ends of the emulated line: a pseudo-terminal created here, a TCP port
// listened on, or a TCP address connected to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/base/fd_handle.h"

namespace qx {

class Endpoint {
  public:
    // Parses "pty", "listen:[HOST:]PORT" or "connect:HOST:PORT" (IPv6 hosts in
    // brackets). Nothing for any other text.
    static std::optional<Endpoint> Parse(std::string_view text);

    // Creates the pseudo-terminal or the listening socket. Returns an error text,
    // empty on success.
    std::string Prepare();
    // What a user connects to: the slave path, or the listening address and port.
    [[nodiscard]] const std::string& Description() const noexcept { return description_; }
    // Waits for the connection (listen) or makes it (connect). Error text or empty.
    std::string Connect();

    // The descriptor that carries the line's bytes once connected.
    [[nodiscard]] int fd() const noexcept { return line_.get(); }
    [[nodiscard]] bool IsPty() const noexcept { return kind_ == Kind::kPty; }

  private:
    enum class Kind { kPty, kListen, kConnect };

    Kind kind_ = Kind::kPty;
    std::string host_;
    std::string port_;
    std::string description_;
    FdHandle line_;
    FdHandle keep_;  // pty: our own slave fd, so the master never sees a hang-up
};

}  // namespace qx
