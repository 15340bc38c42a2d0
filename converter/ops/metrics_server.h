// The metrics and health endpoint: an HTTP server on its own threads that
// answers GET /metrics, /health and /status from the converter's counters and
// the links' states. It never waits for the relay.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "converter/ops/ops_view.h"

namespace httplib {
class Server;
}

namespace qx::ops {

class MetricsServer {
  public:
    explicit MetricsServer(OpsMonitor& monitor);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds host:port (port 0: any free port) and starts serving. Returns the
    // bound port, or -1 with the reason in `error`.
    int Start(const std::string& host, int port, std::string& error);
    // Stops serving and joins the server thread; also done by the destructor.
    void Stop();

  private:
    OpsMonitor& monitor_;
    std::unique_ptr<httplib::Server> server_;
    std::jthread thread_;
};

}  // namespace qx::ops
