#include "converter/ops/ops_session.h"

#include <algorithm>

#include "converter/core/conv_counters.h"
#include "converter/ops/ops_settings.h"

namespace qx::ops {
namespace {

OpsSettings SettingsFor(const std::string& ini_path, const std::string& metrics_option) {
    OpsSettings s = ReadOpsSettings(ini_path);
    if (!metrics_option.empty()) s.metrics = metrics_option;
    return s;
}

}  // namespace

OpsSession::OpsSession(const std::string& ini_path, const std::string& metrics_option)
    : metrics_(SettingsFor(ini_path, metrics_option).metrics),
      monitor_(SettingsFor(ini_path, metrics_option).stuck_seconds),
      server_(monitor_) {}

OpsSession::~OpsSession() {
    Stop();
}

bool OpsSession::Start(const std::string& status, std::ostream& out, std::ostream& err) {
    if (!metrics_.empty()) {
        Endpoint at;
        if (!ParseEndpoint(metrics_, at)) {
            err << "metrics address " << metrics_ << " is not ADDRESS:PORT\n";
            return false;
        }
        std::string error;
        const int port = server_.Start(at.host, at.port, error);
        if (port < 0) {
            err << error << '\n';
            return false;
        }
        out << "Metrics on http://"
            << (at.host.find(':') != std::string::npos ? "[" + at.host + "]" : at.host) << ":"
            << port << "/metrics" << std::endl;
    }
    (void)monitor_.Observe();
    notifier_.Ready(status);
    return true;
}

void OpsSession::Tick(const std::string& status, bool status_changed) {
    if (status_changed) notifier_.Status(status);
    // The keep-alive follows the relay's own progress, not the links: a link
    // that is down is the peer's matter, a relay that is stuck is ours.
    const Health h = monitor_.CheckHealth();
    notifier_.Tick(!h.stuck, conv::SteadyMs());
}

int OpsSession::PeriodMs(int wanted) const {
    const auto usec = notifier_.watchdog_usec();
    if (usec == 0) return wanted;
    return std::clamp(static_cast<int>(usec / 4000), 10, wanted);
}

void OpsSession::Stop() {
    if (stopped_) return;
    stopped_ = true;
    server_.Stop();
    notifier_.Stopping();
}

}  // namespace qx::ops
