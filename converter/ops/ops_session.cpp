/*
 * Sets up and drives the converter's operations side. The constructor merges settings and builds
 * the monitor and metrics server. Start opens the endpoint when an address is configured and then
 * calls notifier_.Ready with the status. Tick passes on status changes and the relay's health.
 * Stop closes the server once and then tells the notifier.
 */
#include "converter/ops/ops_session.h"

#include <algorithm>
#include <filesystem>

#include "converter/core/conv_counters.h"
#include "converter/ops/access_policy.h"

namespace qx::ops {
namespace {

OpsSettings SettingsFor(const std::string& ini_path, const std::string& metrics_option,
                        const std::string& token_option) {
    OpsSettings s = ReadOpsSettings(ini_path);
    // Non-empty command-line options take precedence over the settings file.
    if (!metrics_option.empty()) s.metrics = metrics_option;
    if (!token_option.empty()) {
        s.token_file = token_option;
    } else if (!s.token_file.empty() && s.token_file.front() != '/') {
        // A relative name in the settings is taken from the settings file's folder.
        s.token_file = (std::filesystem::path(ini_path).parent_path() / s.token_file).string();
    }
    return s;
}

std::string Bracketed(const std::string& host) {
    // A colon marks an IPv6 literal, which URLs need in brackets: ::1 becomes [::1].
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

OpsSession::OpsSession(const std::string& ini_path, const std::string& metrics_option,
                       const std::string& token_option)
    : settings_(SettingsFor(ini_path, metrics_option, token_option)),
      monitor_(settings_.stuck_seconds),
      server_(monitor_) {}

OpsSession::~OpsSession() {
    Stop();
}

bool OpsSession::StartEndpoint(std::ostream& out, std::ostream& err) {
    const std::string& metrics = settings_.metrics;
    Endpoint at;
    if (!ParseEndpoint(metrics, at)) {
        err << "metrics address " << metrics << " is not ADDRESS:PORT\n";
        return false;
    }
    AccessPolicy policy;
    std::string error;
    if (!settings_.token_file.empty() && !ReadTokenFile(settings_.token_file, policy.token, error)) {
        err << error << '\n';
        return false;
    }
    if (!ParseNetworks(settings_.allow, policy.allowed, error)) {
        err << "METRICSALLOW: " << error << '\n';
        return false;
    }
    // A non-loopback address needs a token; an allow list alone does not pass this check.
    if (!IsLoopbackHost(at.host) && policy.token.empty()) {
        err << "the metrics endpoint " << metrics
            << " would answer anyone who reaches it: give it a token file (METRICSTOKEN in"
               " [CONVERTER] or --metrics-token FILE) and name its clients in METRICSALLOW,"
               " or listen on 127.0.0.1\n";
        return false;
    }
    // at.port may be 0, and the printed URLs use the port actually bound.
    const int port = server_.Start(at.host, at.port, policy, error);
    if (port < 0) {
        err << error << '\n';
        return false;
    }
    out << "Metrics on http://" << Bracketed(at.host) << ":" << port << "/metrics"
        << (policy.token.empty() ? "" : " (bearer token required)")
        << (policy.allowed.empty() ? "" : " (clients: " + settings_.allow + ")") << std::endl;
    out << "Live page on http://" << Bracketed(at.host) << ":" << port << "/" << std::endl;
    return true;
}

bool OpsSession::Start(const std::string& status, std::ostream& out, std::ostream& err) {
    if (!settings_.metrics.empty() && !StartEndpoint(out, err)) return false;
    (void)monitor_.Observe();
    notifier_.Ready(status);
    return true;
}

void OpsSession::Tick(const std::string& status, bool status_changed) {
    if (status_changed) notifier_.Status(status);
    server_.Tick();
    // The keep-alive follows the relay's own progress, not the links: a link
    // that is down is the peer's matter, a relay that is stuck is ours.
    const Health h = monitor_.CheckHealth();
    notifier_.Tick(!h.stuck, conv::SteadyMs());
}

int OpsSession::PeriodMs(int wanted) const {
    const auto usec = notifier_.watchdog_usec();
    if (usec == 0) return wanted;
    // Uses a quarter of the watchdog interval in ms, kept between 10 and wanted. For example,
    // 2,000,000 µs gives 500, so with wanted at 1000 ticks run every 500 ms; a value of 0 keeps
    // wanted.
    return std::clamp(static_cast<int>(usec / 4000), 10, wanted);
}

void OpsSession::Stop() {
    // Runs only once; the destructor calls it again.
    if (stopped_) return;
    stopped_ = true;
    server_.Stop();
    notifier_.Stopping();
}

}  // namespace qx::ops
