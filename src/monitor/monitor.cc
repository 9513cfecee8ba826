// The supervision loop. Exit classification follows the stored stop reason; a crash loop
// (short uptimes in a row) defers the next player's crash reporting in 600 s steps.
#include "monitor/monitor.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/instance_parameters.h"
#include "common/instance_switch.h"
#include "common/logger.h"
#include "common/path.h"
#include "common/settings.h"
#include "common/stop_reason.h"
#include "engine/ascii_case.h"
#include "platform/process_scan.h"
#include "platform/signal_stack.h"
#include "platform/supervised_child.h"

namespace {

// Supervises the player: one loop launches it, blocks until it exits, decides from the exit and
// the stored stop reason whether to go on, then waits and launches again. Meanwhile the pipe
// thread passes what it receives to the watchdog, whose callback kills a silent player and so
// makes the blocked launch return. stop() sets a flag that the loop and its waits poll, and sends
// a quit text that the pipe thread repeats if sending failed. The crash counters are kept by the
// loop and shape the arguments of the next launch.
constexpr int32_t kShortCrashesBeforeDeferral = 3;
// The third short crash in a row gives 600 s, the fourth 1200, and the eighth reaches the cap of
// 3600.
constexpr int32_t kDeferralStep = 600;
constexpr int32_t kDeferralCap = 3600;
constexpr char kQuitText[] = ">QUIT\n";

int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The command line as one text, each item between double quotes, for the log.
std::string quotedCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty())
      line += ' ';
    line += '"' + arg + '"';
  }
  return line;
}

}  // namespace

Monitor::Monitor(std::vector<std::string> args, MonitorTimings timings)
    : timings_(timings),
      watchdog_(timings.ping_grace),
      pipe_("signage" + InstanceParameters::getInstance().getString("instance"), true),
      args_(std::move(args)) {
  std::string line = "[Monitor] ctor ";
  for (const std::string& arg : args_)
    line += " \"" + arg + "\"";
  LOG(INFO) << line;
  // Needed before the watchdog can fire, as killPlayer() compares running processes with this
  // path.
  player_path_ = Path::getPlayerExePath();
  watchdog_.setCallback([this] { onWatchdogElapsed(); });
}

Monitor::~Monitor() {
  LOG(INFO) << "[Monitor] ~dtor, reaping player processes";
  // The thread exists only once startMonitoring() is past its startup delay. It is joined first
  // because it uses the pipe that is closed below; as it sleeps a second per pass, the join can
  // take about that long.
  if (pipe_thread_.joinable()) {
    pipe_thread_running_ = false;
    pipe_thread_.join();
  }
  killPlayer();
  pipe_.close();
}

void Monitor::startMonitoring() {
  const int64_t startupDelay = Settings::getInt64("startupDelay");
  if (startupDelay != 0) {
    LOG(INFO) << "[Monitor] waiting startup delay " << startupDelay << "s";
    if (!waitSeconds(static_cast<int32_t>(startupDelay)))
      return;
  }

  pipe_thread_running_ = true;
  pipe_thread_ = platform::startThread(&Monitor::pipeReadThread, this);

  const int32_t delay = timings_.relaunch_delay;
  while (!stopping_) {
    LOG(INFO) << "[Monitor] startMonitoring()";
    // Set before arming, because the watchdog callback works out the uptime from it.
    launch_time_ = nowNanoseconds();
    // Armed before the call because launchPlayer() returns only after the player's exit, and
    // disarmed right after it so that the relaunch wait cannot set the watchdog off.
    watchdog_.arm(timings_.launch_grace);
    bool clean = false;
    const bool launched = launchPlayer(clean);
    watchdog_.disarm();
    const int64_t uptime = uptimeSeconds();

    // Without a process there is no exit to classify, so the crash counters stay as they are.
    if (!launched) {
      if (!waitSeconds(delay))
        return;
      continue;
    }
    if (clean) {
      LOG(INFO) << "[Monitor] player exited cleanly()";
      StopReason::set("clean-quit", uptime);
      break;
    }

    LOG(INFO) << "[Monitor] player exited with error";
    const std::string reason = currentStopReason();
    bool counted = true;
    if (reason == "clean-quit") {
      LOG(INFO) << "[Monitor] stopReason is clean-quit but we crashed. This means we crashed "
                   "during shutdown, let's ignore it";
      break;
    } else if (reason == "clean-restart") {
      LOG(INFO) << "[Monitor] player requested restart, restarting it in" << delay << "s";
      // A requested restart neither adds to the short crashes nor clears them.
      counted = false;
    } else if (reason == "anr") {
      LOG(INFO) << "[Monitor] player restarted by watchdog in" << delay << "s";
    } else if (reason == "paint-stall") {
      LOG(INFO) << "[Monitor] player restarted after paint stall in" << delay << "s";
    } else if (reason == "render-crash") {
      LOG(INFO) << "[Monitor] renderer process crashed, Respawning in" << delay << "s";
    } else {
      LOG(INFO) << "[Monitor] player crashed, Respawning in" << delay << "s";
      StopReason::set("crash", uptime);
    }

    if (counted) {
      // Watchdog kills, paint stalls and renderer crashes count here like plain crashes. An uptime
      // equal to short_uptime is already stable.
      if (uptime < timings_.short_uptime) {
        ++consecutive_short_crashes_;
        if (consecutive_short_crashes_ >= kShortCrashesBeforeDeferral)
          sentry_allowed_in_ = std::min(sentry_allowed_in_ + kDeferralStep, kDeferralCap);
        LOG(WARNING) << "[Monitor] short-uptime crash (" << uptime
                     << "s); consecutive=" << consecutive_short_crashes_
                     << " next sentry_allowed_in=" << sentry_allowed_in_;
      } else {
        if (consecutive_short_crashes_ != 0 || sentry_allowed_in_ != 0)
          LOG(INFO) << "[Monitor] resetting Sentry suppression after stable uptime " << uptime
                    << "s";
        consecutive_short_crashes_ = 0;
        sentry_allowed_in_ = 0;
      }
    }

    if (!waitSeconds(delay))
      return;
  }
  LOG(INFO) << "[Monitor] startMonitoring finished";
}

std::vector<std::string> Monitor::buildPlayerArguments() {
  std::vector<std::string> argv;
  argv.push_back(player_path_.string());
  // Argument 0 stands for the monitor itself and is replaced by the player's path; the others are
  // handed on unchanged.
  for (size_t i = 1; i < args_.size(); ++i)
    argv.push_back(args_[i]);
  if (sentry_allowed_in_ > 0) {
    const std::string deferral = "--sentry-allowed-in=" + std::to_string(sentry_allowed_in_);
    LOG(WARNING) << "[Monitor] passing " << deferral
                 << " (consecutive short crashes=" << consecutive_short_crashes_ << ")";
    argv.push_back(deferral);
  }
  // Passed on every launch, and true from the first short crash, before any deferral: one crash
  // gives "--crash-loop=true" alone, the third adds "--sentry-allowed-in=600".
  argv.push_back(std::string("--crash-loop=") +
                 (consecutive_short_crashes_ > 0 ? "true" : "false"));
  return argv;
}

bool Monitor::launchPlayer(bool& clean) {
  LOG(INFO) << "[Monitor] launchPlayer " << player_path_.string();
  // Clears away a leftover player of this instance, so that two do not run side by side.
  killPlayer();
  // The new player dials once, at its start: give it a listening pipe if there can be one.
  if (pipe_.failed())
    pipe_.listenAgain();
  // Taken before the start: a record the new player writes at once would otherwise look like an
  // old one to currentStopReason().
  reason_at_launch_ = Settings::getString("stopReason");
  stop_ts_at_launch_ = Settings::getString("stopTs");

  const std::vector<std::string> argv = buildPlayerArguments();
  LOG(INFO) << "[Monitor] about to createprocess" << quotedCommandLine(argv);
  int error = 0;
  const pid_t pid = platform::spawnChild(argv, player_path_.parent_path(), error);
  if (pid == 0) {
    LOG(WARNING) << "[Monitor] CreateProcess failed:" << std::hex << error;
    LOG(WARNING) << "[Monitor] Error starting player, clearing pid";
    player_pid_ = 0;
    clean = false;
    return false;
  }

  LOG(INFO) << "[Monitor] Player started successfully, saving pid " << static_cast<int32_t>(pid);
  // Stored before stopping_ is read, while stop() sets stopping_ before it reads the pid.
  // Whichever thread comes second sees the other's write, so a stop during the launch is not lost;
  // at worst the quit text goes out twice.
  player_pid_ = pid;
  // A stop that came between the start and the line above found no player to ask.
  if (stopping_)
    sendQuit();
  const platform::ChildExit exit = platform::waitChild(pid);
  LOG(INFO) << "[Monitor] WaitForSingleObject finished";
  // From here on stop() and the pipe thread find no player to ask.
  player_pid_ = 0;
  quit_pending_ = false;

  clean = exit.known && !exit.signaled && exit.code == 0;
  // Signal 9 is logged as 137, and an exit whose status is unknown as 4294967295.
  if (!clean) {
    // A player ended by a signal reports 128 + the signal number, as a shell would.
    const uint32_t code = !exit.known     ? 0xFFFFFFFFu
                          : exit.signaled ? 128u + static_cast<uint32_t>(exit.code)
                                          : static_cast<uint32_t>(exit.code);
    LOG(WARNING) << "[Monitor] Player exited with code " << code;
  }
  return true;
}

// Called on the monitor thread, on the watchdog thread and from the destructor. Processes are
// sifted by file name, then by exact path, then by instance; if the scan fails, nothing is killed.
void Monitor::killPlayer() {
  LOG(INFO) << "[Monitor] killPlayer";
  std::vector<platform::ScannedProcess> processes;
  int error = 0;
  if (!platform::scanUserProcesses(processes, error)) {
    LOG(WARNING) << "[Monitor] CreateToolhelp32Snapshot failed.";
    return;
  }
  const std::string fileName = player_path_.filename().string();
  const std::string instance = InstanceParameters::getInstance().getString("instance");
  LOG(INFO) << "[Monitor] player_path_" << player_path_.string();
  LOG(INFO) << "[Monitor] player_path_.filename" << fileName;
  for (const platform::ScannedProcess& process : processes) {
    if (!ascii::equalsIgnoringCase(process.executable.filename().string(), fileName))
      continue;
    const int32_t id = static_cast<int32_t>(process.pid);
    if (process.executable != player_path_) {
      LOG(INFO) << "[Monitor] Skipped PID: " << id << " (Path: " << process.executable.string()
                << ")";
      continue;
    }
    // Monitors of several instances may run from one folder: only this instance's
    // player is ours.
    const std::optional<std::string> processInstance =
        process.arguments.empty() ? std::nullopt
                                  : InstanceSwitch::settled(process.arguments, process.executable);
    // An optional without a value differs from every string, so a process whose instance cannot be
    // told is left alone.
    if (processInstance != instance) {
      LOG(INFO) << "[Monitor] Skipped PID: " << id << " (instance: "
                << (processInstance ? "\"" + *processInstance + "\"" : std::string("none")) << ")";
      continue;
    }
    if (platform::killProcess(process.pid) == 0)
      LOG(INFO) << "[Monitor] Terminated PID: " << id;
    else
      LOG(WARNING) << "[Monitor] Failed to terminate PID: " << id;
  }
}

void Monitor::stop() {
  LOG(INFO) << "[Monitor] stop";
  stopping_ = true;
  const pid_t pid = player_pid_;
  if (pid == 0)
    return;
  LOG(INFO) << "[Monitor] stop pid: " << static_cast<int32_t>(pid);
  sendQuit();
}

void Monitor::sendQuit() {
  // A true result means that the text did not go out; pipeReadThread() then repeats the request
  // while a player is running.
  const bool failed = pipe_.send(kQuitText);
  LOG(INFO) << "[Monitor] stop returned: " << (failed ? 1 : 0);
  quit_pending_ = failed;
}

bool Monitor::waitSeconds(int32_t seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (true) {
    // The deadline is tested before the flag, so a wait of 0 returns true even after stop(); the
    // condition of the monitoring loop then ends it.
    if (std::chrono::steady_clock::now() >= deadline)
      return true;
    if (stopping_) {
      LOG(INFO) << "[Monitor] stopping wait";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
}

void Monitor::onWatchdogElapsed() {
  LOG(WARNING) << "[Monitor] watchdog requested player kill";
  // Written before the kill: the monitor thread reads the reason once the player is gone and would
  // otherwise record "crash".
  StopReason::set("anr", uptimeSeconds());
  killPlayer();
}

void Monitor::pipeReadThread() {
  LOG(INFO) << "[Monitor] pipe read thread started";
  while (pipe_thread_running_) {
    // A name taken by another process may come free: listen again until it does.
    if (pipe_.failed())
      pipe_.listenAgain();
    const std::string text = pipe_.receive();
    if (!text.empty()) {
      LOG(INFO) << "[Monitor] pipe received: " << text;
      watchdog_.process(text);
    }
    // A quit request that found no player on the pipe is sent again until it goes out.
    if (quit_pending_ && player_pid_ != 0)
      sendQuit();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  LOG(INFO) << "[Monitor] pipe read thread stopped";
}

int64_t Monitor::uptimeSeconds() const {
  const int64_t elapsed = nowNanoseconds() - launch_time_.load();
  // Rounds down, so 2.9 s counts as 2.
  return elapsed < 0 ? 0 : elapsed / 1000000000;
}

std::string Monitor::currentStopReason() const {
  std::string reason = Settings::getString("stopReason");
  // Both must match, since the same reason stored again with a new stopTs is fresh. Without this
  // check an old "clean-quit" would end monitoring after a crash that left no record.
  if (!reason.empty() && reason == reason_at_launch_ &&
      Settings::getString("stopTs") == stop_ts_at_launch_) {
    // Nothing was written since the launch: the record is the previous run's.
    LOG(INFO) << "[Monitor] ignoring stop reason of an earlier run:" << reason;
    return "";
  }
  return reason;
}
