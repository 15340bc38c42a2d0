/*
 * Runs the metrics endpoint. Start builds a BoundedHttpServer, puts one access check before
 * routing, adds /metrics, /health and /status plus the live page's routes, binds, and listens on a
 * jthread. Stop ends live streams first, then stops the server, joins the thread and drops the
 * server, so Start can be called again.
 */
#include "converter/ops/metrics_server.h"

#include <httplib.h>

#include <chrono>

#include "converter/ops/metrics_text.h"
#include "converter/ops/status_json.h"

namespace qx::ops {
namespace {

constexpr const char* kJson = "application/json";
// Up to 5000 sleeps of one millisecond each, about five seconds, waiting for the server to run.
constexpr int kStartWaitSteps = 5000;

int StatusOf(AccessVerdict v) {
    switch (v) {
        case AccessVerdict::kMethodNotAllowed:
            return 405;
        case AccessVerdict::kForbidden:
            return 403;
        case AccessVerdict::kUnauthorized:
            return 401;
        case AccessVerdict::kAllow:
            break;
    }
    return 200;
}

}  // namespace

MetricsServer::MetricsServer(OpsMonitor& monitor, EdgeLimits limits)
    : monitor_(monitor), limits_(limits), live_(monitor) {}

MetricsServer::~MetricsServer() {
    Stop();
}

int MetricsServer::Start(const std::string& host, int port, const AccessPolicy& policy,
                         std::string& error) {
    // Stopping first lets Start be called on a running endpoint; the old server is gone before the
    // new one binds.
    Stop();
    policy_ = policy;
    auto server = std::make_unique<BoundedHttpServer>(limits_, counters_);
    // The one access check: every request, whatever its route.
    server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const AccessVerdict v =
            Decide(policy_, req.method, req.remote_addr, req.get_header_value("Authorization"));
        // Unhandled lets routing continue to the route. Handled sends the refusal as set here, so
        // no route runs.
        if (v == AccessVerdict::kAllow) return httplib::Server::HandlerResponse::Unhandled;
        counters_.Count(v);
        res.status = StatusOf(v);
        if (v == AccessVerdict::kMethodNotAllowed) res.set_header("Allow", "GET, HEAD");
        if (v == AccessVerdict::kUnauthorized)
            res.set_header("WWW-Authenticate", "Bearer realm=\"brevonix\"");
        return httplib::Server::HandlerResponse::Handled;
    });
    server->Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(MetricsText(monitor_.Observe()) + EdgeMetricsText(counters_),
                        kMetricsContentType);
    });
    server->Get("/health", [this](const httplib::Request&, httplib::Response& res) {
        const Health h = monitor_.CheckHealth();
        res.status = h.ok() ? 200 : 503;
        res.set_content(HealthJson(h), kJson);
    });
    server->Get("/status", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(StatusJson(monitor_.Observe()), kJson);
    });
    // Resume clears a stopping flag left by an earlier Stop; without it, every new stream would
    // end at its first step.
    live_.Resume();
    live_.Register(*server);

    int bound = port;
    if (port == 0) {
        bound = server->bind_to_any_port(host);
    } else if (!server->bind_to_port(host, port)) {
        bound = -1;
    }
    // bind_to_any_port returns the chosen port or a negative value, while bind_to_port returns a
    // bool. Both failures end here with -1.
    if (bound <= 0) {
        error = "cannot listen on " + host + ":" + std::to_string(port);
        return -1;
    }
    server_ = std::move(server);
    // The thread holds a raw pointer; Stop joins the thread before server_ is reset, so the
    // pointer outlives it.
    thread_ = std::jthread([s = server_.get()] { s->listen_after_bind(); });
    // The library's stop() acts only on a running server: wait until it runs,
    // so that an early Stop() cannot miss it. This is start-up only.
    for (int i = 0; i < kStartWaitSteps && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The port is returned even if the wait ran out before the server reported running.
    return bound;
}

void MetricsServer::Tick() {
    live_.Tick();
}

void MetricsServer::Stop() {
    if (server_ == nullptr) return;
    live_.Stop();  // the streams end, so their workers can
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

}  // namespace qx::ops
