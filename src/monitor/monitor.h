// Monitor: keeps the player of this instance running. Launches the player beside the
// monitor, waits for it, classifies its exit by exit code and stored stop reason,
// relaunches it, counts crash loops, feeds the watchdog from the monitor pipe and kills
// a player that has gone quiet.
// Threads: startMonitoring() runs on the monitor thread; stop() on any thread; the pipe
// read thread and the watchdog thread are owned here. Shared state is atomic.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/message_pipe.h"
#include "monitor/monitor_timings.h"
#include "monitor/watchdog.h"

class Monitor {
 public:
  // `args` is the monitor's own command line, argument 0 included. Opens the pipe
  // (listening) and starts the watchdog thread. UI thread.
  explicit Monitor(std::vector<std::string> args,
                   MonitorTimings timings = MonitorTimings::fromEnvironment());
  // Joins the pipe thread, kills what is left of the player, closes the pipe and stops
  // the watchdog. UI thread, after the monitor thread has ended.
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Runs the monitoring loop on the calling thread; returns when monitoring has ended.
  void startMonitoring();
  // Ends monitoring: the loop and every wait end, and a running player is asked to quit
  // over the pipe. Any thread.
  void stop();

  // Starts the player and blocks until it has exited. False when no process started;
  // true otherwise, with `clean` true only for exit code 0. Monitor thread.
  bool launchPlayer(bool& clean);
  // Terminates every process of the current user that runs the player executable as the
  // player of this monitor's instance.
  void killPlayer();
  // Sleeps `seconds` in one-second steps. False when the wait ended because of stop().
  bool waitSeconds(int32_t seconds);

  // The argument vector of the next launch (player path first). Monitor thread.
  std::vector<std::string> buildPlayerArguments();

 private:
  // Watchdog expiry: records "anr" and kills the player. Watchdog thread.
  void onWatchdogElapsed();
  // Body of the pipe read thread: one text a second to the watchdog.
  void pipeReadThread();
  // Sends the quit text; remembers a failed send so that the pipe thread retries it.
  void sendQuit();
  // Whole seconds since the last launch, 0 when negative.
  int64_t uptimeSeconds() const;
  // The stop reason the exited player left, "" when what is stored predates the launch.
  std::string currentStopReason() const;

  std::atomic<bool> stopping_{false};
  std::atomic<pid_t> player_pid_{0};
  const MonitorTimings timings_;
  Watchdog watchdog_;
  MessagePipe pipe_;
  std::thread pipe_thread_;
  std::atomic<bool> pipe_thread_running_{false};
  std::filesystem::path player_path_;
  std::vector<std::string> args_;
  std::atomic<int64_t> launch_time_{0};  // steady clock, nanoseconds
  int32_t consecutive_short_crashes_ = 0;
  int32_t sentry_allowed_in_ = 0;
  // The stored record when the player was launched, to tell a fresh reason from a stale one.
  std::string reason_at_launch_;
  std::string stop_ts_at_launch_;
  // Set when a quit request could not be sent (no player on the pipe yet).
  std::atomic<bool> quit_pending_{false};
};
