// The heartbeat re-posts itself; each posted task keeps the application object alive.
#include "common/power_failure_heartbeat.h"

#include "common/logger.h"
#include "common/stop_reason.h"
#include "engine/cef_task.h"

namespace Platform {

void writePowerFailure(CefRefPtr<CefApp> app) {
  LOG(INFO) << "[Platform] write power-failure";
  StopReason::set("power-failure", getUptimeSeconds());
  if (!CefPostDelayedTask(
          TID_IO, [app] { writePowerFailure(app); }, kPowerFailureIntervalMs))
    LOG(ERROR) << "[Platform] post task failed";
}

}  // namespace Platform
