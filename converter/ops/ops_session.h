// Operations of the console program while the converter runs: the metrics
// endpoint (command line or [CONVERTER] METRICS), the service manager's
// notifications, and the link watch that feeds both.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "converter/ops/metrics_server.h"
#include "converter/ops/ops_settings.h"
#include "converter/ops/ops_view.h"
#include "converter/ops/service_notify.h"

namespace qx::ops {

class OpsSession {
  public:
    // The settings file of the running converter, the --metrics value (empty:
    // METRICS of the settings; neither: no endpoint) and the --metrics-token
    // value (empty: METRICSTOKEN of the settings).
    OpsSession(const std::string& ini_path, const std::string& metrics_option,
               const std::string& token_option = {});
    ~OpsSession();
    OpsSession(const OpsSession&) = delete;
    OpsSession& operator=(const OpsSession&) = delete;

    // Starts the endpoint when asked for and tells the service manager that
    // the converter is ready. Returns false (reason in `err`) when the
    // endpoint cannot be served: a bad address, token file or allow-list, or
    // an address beyond loopback without a token.
    bool Start(const std::string& status, std::ostream& out, std::ostream& err);
    // Once per status period: a changed status text, the watchdog keep-alive.
    void Tick(const std::string& status, bool status_changed);
    // The status period to use, ms: at most `wanted`, short enough for the watchdog.
    [[nodiscard]] int PeriodMs(int wanted) const;
    void Stop();

  private:
    bool StartEndpoint(std::ostream& out, std::ostream& err);

    OpsSettings settings_;
    OpsMonitor monitor_;
    ServiceNotifier notifier_;
    MetricsServer server_;
    bool stopped_ = false;
};

}  // namespace qx::ops
