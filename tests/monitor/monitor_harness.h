// Runs the real monitor program from a folder of its own, beside the stand-in player,
// and reads what the runs left there (launch records, events, the monitor's log).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/wait_until.h"

namespace velkor::test {

struct Launch {
  pid_t pid = 0;
  std::string instance;  // the instance the run settled on from its switch
  std::string found;     // stop reason the run found at its start
  std::vector<std::string> args;
};

class MonitorHarness {
 public:
  // A fresh folder named `folderName` holding copies of the monitor and of the stand-in
  // player.
  explicit MonitorHarness(const std::string& hint,
                          bool withPlayer = true,
                          const std::string& folderName = "Velkor Signage");
  // A second monitor run from `first`'s folder, logging to `logName` there. The
  // players of the folder are left to `first` to reap.
  MonitorHarness(const MonitorHarness& first, const std::string& logName);
  ~MonitorHarness();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path playerPath() const { return folder_ / "Velkor Signage Player"; }

  // One plan line per player run (see stand_in_player.cc).
  void setPlan(const std::vector<std::string>& lines);

  // Starts the monitor with `args` and the extra environment `env`; its output goes to
  // a log file in the folder.
  pid_t start(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {});
  // Waits up to `limit` for the monitor to end; its exit code, or -1 on time-out (the
  // monitor is then killed).
  int wait(std::chrono::milliseconds limit);
  pid_t pid() const { return pid_; }

  std::vector<Launch> launches() const;
  // Lines of events.txt: {pid, event, steady ms}.
  struct Event {
    pid_t pid;
    std::string what;
    long long ms;
  };
  std::vector<Event> events() const;
  std::string log() const;
  // Number of log lines containing `text`.
  int countLog(const std::string& text) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path log_path_;
  pid_t pid_ = 0;
  bool owns_folder_ = true;
};

// True while `pid` exists and is not a zombie.
bool processAlive(pid_t pid);

// Milliseconds of the steady clock, as the stand-in records them.
long long steadyMs();

}  // namespace velkor::test
