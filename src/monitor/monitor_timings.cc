// Reads the test overrides of the supervision timings from the environment.
#include "monitor/monitor_timings.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "common/logger.h"

namespace {

// True with `value` set when `name` holds a positive whole number of seconds.
bool readSeconds(const char* name, int64_t& value) {
  const char* text = std::getenv(name);
  if (!text)
    return false;
  const std::string_view view(text);
  int64_t parsed = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), parsed);
  if (view.empty() || error != std::errc() || end != view.data() + view.size() || parsed <= 0 ||
      parsed > 86400) {
    LOG(WARNING) << "[Monitor] ignoring invalid" << name << view;
    return false;
  }
  LOG(WARNING) << "[Monitor] timing override" << name << parsed;
  value = parsed;
  return true;
}

}  // namespace

MonitorTimings MonitorTimings::fromEnvironment() {
  MonitorTimings timings;
  int64_t value = 0;
  if (readSeconds("VELKOR_MONITOR_RELAUNCH_DELAY", value))
    timings.relaunch_delay = static_cast<int32_t>(value);
  if (readSeconds("VELKOR_MONITOR_LAUNCH_GRACE", value))
    timings.launch_grace = static_cast<double>(value);
  if (readSeconds("VELKOR_MONITOR_PING_GRACE", value))
    timings.ping_grace = static_cast<double>(value);
  if (readSeconds("VELKOR_MONITOR_SHORT_UPTIME", value))
    timings.short_uptime = value;
  return timings;
}
