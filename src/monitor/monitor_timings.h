// The monitor's supervision timings. The shipped values are fixed; tests shorten them
// through environment variables (see README.md, "Monitor timings for tests").
#pragma once

#include <cstdint>

struct MonitorTimings {
  int32_t relaunch_delay = 15;  // seconds before a relaunch
  double launch_grace = 180.0;  // watchdog grace armed at each launch, seconds
  double ping_grace = 60.0;     // grace after a start or ping text, seconds
  int64_t short_uptime = 300;   // an uptime below this counts as a short crash

  // The shipped values, with each one that its variable sets (VELKOR_MONITOR_RELAUNCH_DELAY,
  // VELKOR_MONITOR_LAUNCH_GRACE, VELKOR_MONITOR_PING_GRACE, VELKOR_MONITOR_SHORT_UPTIME:
  // positive whole seconds) replaced and logged. Invalid values are logged and ignored.
  static MonitorTimings fromEnvironment();
};
