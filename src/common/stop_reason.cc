// Stop-reason records in the settings store.
#include "common/stop_reason.h"

#include <ctime>

#include "common/logger.h"
#include "common/settings.h"

void StopReason::set(const std::string& reason, int64_t uptimeSeconds) {
  const std::string stored = Settings::getString("stopReason");
  // The order of events decides the result: "power-failure" after a stored "clean-quit" is refused
  // here, while "clean-quit" after a stored "power-failure" passes both tests and replaces it.
  if (reason == "power-failure" && !stored.empty()) {
    LOG(INFO) << "[StopReason] not writting power-failure because we already have stopReason"
              << stored;
    return;
  }
  if (reason == "clean-quit" && !stored.empty() && stored != "power-failure") {
    LOG(INFO) << "[StopReason] not writting clean-quit because we already have a stop-reason"
              << stored;
    return;
  }
  // These are three separate writes, so a concurrent reader can see the new reason with the old
  // uptime or time.
  Settings::setString("stopReason", reason);
  Settings::setInt64("stopAppUptime", uptimeSeconds);
  Settings::setString("stopTs", formatTimestamp(std::chrono::system_clock::now()));
}

void StopReason::saveLastStopReason() {
  LOG(INFO) << "[StopReason] saveLastStopReason";
  // The copies must come before the clearing below. The emptied reason then lets set() accept any
  // reason in the new run.
  Settings::setString("lastStopReason", Settings::getString("stopReason"));
  Settings::setString("lastStopTs", Settings::getString("stopTs"));
  Settings::setInt64("lastStopAppUptime", Settings::getInt64("stopAppUptime"));
  Settings::setString("stopReason", "");
  Settings::setString("stopTs", "");
  Settings::setInt64("stopAppUptime", 0);
}

std::string StopReason::formatTimestamp(std::chrono::system_clock::time_point time) {
  // Flooring first fixes the rounding, which to_time_t() leaves to the library: 12.9 s becomes 12.
  const time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm utc{};
  // gmtime_r() fills the local struct, so threads don't share a result buffer.
  gmtime_r(&seconds, &utc);
  char text[32];
  const size_t length = strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

std::atomic<std::chrono::steady_clock::time_point>& appStartTime() {
  static std::atomic<std::chrono::steady_clock::time_point> start{
      std::chrono::steady_clock::time_point::max()};
  return start;
}

int64_t getUptimeSeconds() {
  const auto start = appStartTime().load();
  const auto now = std::chrono::steady_clock::now();
  // Also covers the unset start time, which is the clock's maximum.
  if (now < start)
    return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
}
