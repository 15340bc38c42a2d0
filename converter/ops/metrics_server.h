// The metrics and health endpoint: an HTTP server on its own threads that
// answers GET /metrics, /health, /livez, /readyz and /status from the
// converter's counters and the links' states, and serves the live page at /.
// It never waits for the relay. Every request passes one
// access check (method, client address, token) before any route sees it; the
// connections it holds are bounded (bounded_http.h).
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "converter/ops/access_policy.h"
#include "converter/ops/bounded_http.h"
#include "converter/ops/edge_counters.h"
#include "converter/ops/live_page.h"
#include "converter/ops/ops_view.h"

namespace qx::ops {

class MetricsServer {
  public:
    explicit MetricsServer(OpsMonitor& monitor, EdgeLimits limits = {});
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds host:port (port 0: any free port) and starts serving under
    // `policy`. Returns the bound port, or -1 with the reason in `error`.
    int Start(const std::string& host, int port, const AccessPolicy& policy, std::string& error);
    // Stops serving and joins the server thread; also done by the destructor.
    void Stop();
    // Once per status period (the live page's history).
    void Tick();
    // Streams of the live page now attached.
    [[nodiscard]] int Viewers() const { return live_.Viewers(); }

    [[nodiscard]] const EdgeCounters& counters() const { return counters_; }

  private:
    OpsMonitor& monitor_;
    EdgeLimits limits_;
    AccessPolicy policy_;
    EdgeCounters counters_;
    LivePage live_;
    std::unique_ptr<BoundedHttpServer> server_;
    std::jthread thread_;
};

}  // namespace qx::ops
