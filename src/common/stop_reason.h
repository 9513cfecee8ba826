// StopReason: the record of why the player last stopped, kept as settings values
// ("stopReason", "stopTs", "stopAppUptime" and their "last" copies), and the precedence
// rules by which a new reason replaces a stored one. Also the browser process's start
// time and the uptime counted from it. Any thread; the read-test-write of set() is not
// atomic across threads or processes (the last writer wins).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

class StopReason {
 public:
  // Stores `reason` with `uptimeSeconds` and the current UTC time, unless the rules
  // refuse it: "power-failure" only over an empty reason, "clean-quit" only over an
  // empty reason or "power-failure"; every other reason always.
  static void set(const std::string& reason, int64_t uptimeSeconds);
  // Once per run, at start: moves the record to the "last" values and empties it.
  static void saveLastStopReason();
  // `time` truncated to whole seconds, in UTC, as "%Y-%m-%dT%H:%M:%SZ".
  static std::string formatTimestamp(std::chrono::system_clock::time_point time);
};

// The browser process's start time on the monotonic clock, set by the browser
// application when its context is ready (`appStartTime() = steady_clock::now()`).
// Until then it holds the latest time point, so uptimes are 0.
std::atomic<std::chrono::steady_clock::time_point>& appStartTime();

// Whole seconds from appStartTime() to now, truncated; 0 when that is negative.
int64_t getUptimeSeconds();
