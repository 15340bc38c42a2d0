// Client side of the remote trace receiver: one TCP connection per connection
// block, each record sent as one line. A receiver that is missing, slow or
// gone only loses lines; it never holds up the caller for long.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "net/tcp/socket.h"

namespace qx {

struct acb;

// Where and how to connect; taken from TRCTHOST, TRCTPORT, SECSMODE 0x8, T5
// and INTER3.
struct RemoteTarget {
    std::string host;
    int port = 0;
    bool ipv6 = false;
    int connectTimeoutMs = 1000;  // 0: a blocking connect
    int retrySeconds = 60;        // wait after a failed connect
};

// TRCTHOST and TRCTPORT both set.
[[nodiscard]] bool RemoteTraceConfigured(const acb& a) noexcept;
[[nodiscard]] RemoteTarget RemoteTargetOf(const acb& a);

class RemoteTraceLink {
  public:
    RemoteTraceLink() = default;
    RemoteTraceLink(const RemoteTraceLink&) = delete;
    RemoteTraceLink& operator=(const RemoteTraceLink&) = delete;
    ~RemoteTraceLink() { Close(); }

    // Sends one line. Without a connection it connects first, unless the last
    // failed connect is less than retrySeconds old; a failed send closes the
    // connection. Returns true when the line went out.
    bool Send(const RemoteTarget& target, std::string_view line) noexcept;
    [[nodiscard]] bool Connected() noexcept;
    void Close() noexcept;

  private:
    bool EnsureConnected(const RemoteTarget& target) noexcept;
    void CloseLocked() noexcept;

    std::mutex mutex_;  // one line at a time; guards every field below
    SocketBlock ep_{};
    std::string host_;
    int port_ = 0;
    bool ipv6_ = false;
    bool failed_ = false;
    std::int64_t failedAtMs_ = 0;  // monotonic time of the last failed connect
};

// The link of a connection block; made on first use.
RemoteTraceLink& RemoteLinkOf(const acb& a);
// Closes and forgets the link of a block (at close of its trace).
void CloseRemoteTrace(const acb& a) noexcept;

}  // namespace qx
