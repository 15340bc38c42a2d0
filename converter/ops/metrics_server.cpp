#include "converter/ops/metrics_server.h"

#include <httplib.h>

#include <chrono>

#include "converter/ops/metrics_text.h"
#include "converter/ops/status_json.h"

namespace qx::ops {
namespace {

// Scrapes are rare and small: two workers serve them.
constexpr std::size_t kWorkers = 2;
constexpr const char* kJson = "application/json";
constexpr int kStartWaitSteps = 5000;

}  // namespace

MetricsServer::MetricsServer(OpsMonitor& monitor) : monitor_(monitor) {}

MetricsServer::~MetricsServer() {
    Stop();
}

int MetricsServer::Start(const std::string& host, int port, std::string& error) {
    Stop();
    auto server = std::make_unique<httplib::Server>();
    // The server owns and deletes the queue it is given.
    server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server->set_keep_alive_max_count(10);
    server->set_read_timeout(5, 0);
    server->set_write_timeout(5, 0);
    server->Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(MetricsText(monitor_.Observe()), kMetricsContentType);
    });
    server->Get("/health", [this](const httplib::Request&, httplib::Response& res) {
        const Health h = monitor_.CheckHealth();
        res.status = h.ok() ? 200 : 503;
        res.set_content(HealthJson(h), kJson);
    });
    server->Get("/status", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(StatusJson(monitor_.Observe()), kJson);
    });

    int bound = port;
    if (port == 0) {
        bound = server->bind_to_any_port(host);
    } else if (!server->bind_to_port(host, port)) {
        bound = -1;
    }
    if (bound <= 0) {
        error = "cannot listen on " + host + ":" + std::to_string(port);
        return -1;
    }
    server_ = std::move(server);
    thread_ = std::jthread([s = server_.get()] { s->listen_after_bind(); });
    // The library's stop() acts only on a running server: wait until it runs,
    // so that an early Stop() cannot miss it. This is start-up only.
    for (int i = 0; i < kStartWaitSteps && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

void MetricsServer::Stop() {
    if (server_ == nullptr) return;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

}  // namespace qx::ops
