// The real monitor program of a test, with the players it starts: its output and theirs
// in one log file the test reads.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "player_process.h"
#include "support/file_text.h"

namespace velkor::test {

// How often `part` occurs in `text`.
inline size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The real monitor program run from the build folder with `args`, its output (and that
// of the players it starts) in a log file. Ends the monitor and the players it logged.
class MonitorProcess {
 public:
  explicit MonitorProcess(const std::vector<std::string>& args) {
    log_ = makeTempDir("monitor-log") / "monitor.log";
    pid_ = spawnLogged(outputDir() / "Velkor Signage Monitor", args, log_);
  }
  ~MonitorProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 400 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, WNOHANG);
    }
    try {
      for (pid_t player : players()) {
        if (isThisTestsPlayer(player))
          kill(-player, SIGKILL), kill(player, SIGKILL);
      }
    } catch (const std::exception&) {
      // An unreadable log names no player to end.
    }
  }
  MonitorProcess(const MonitorProcess&) = delete;
  MonitorProcess& operator=(const MonitorProcess&) = delete;

  std::string log() const { return readFile(log_); }
  // The monitor's process id, which is also its process group's (the players it starts
  // are in that group).
  pid_t pid() const { return pid_; }
  // The monitor's exit code once it has ended within `timeout`; nothing otherwise or
  // when a signal ended it.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited_ && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_)
        exited_ = true;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!exited_ || !WIFEXITED(status_))
      return std::nullopt;
    return WEXITSTATUS(status_);
  }
  // The players the monitor started, from its "saving pid" lines.
  std::vector<pid_t> players() const {
    static const std::regex saved(R"(Player started successfully, saving pid\s+(\d+))");
    std::vector<pid_t> pids;
    const std::string text = log();
    for (std::sregex_iterator it(text.begin(), text.end(), saved), end; it != end; ++it)
      pids.push_back(std::stoi((*it)[1]));
    return pids;
  }
  // True while `pid` is a player program with this test's HOME: a logged player that has
  // ended may have left its pid to any other process.
  static bool isThisTestsPlayer(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink(proc / "exe", error);
    if (error || program.filename().string().rfind("Velkor Signage Player", 0) != 0)
      return false;
    const char* home = getenv("HOME");
    const std::string entry = std::string("HOME=") + (home ? home : "") + '\0';
    return home && readFile(proc / "environ").find(entry) != std::string::npos;
  }
  // Waits until the log holds `text` `count` times.
  bool waitForCount(const std::string& text, size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (countOf(log(), text) >= count)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path log_;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace velkor::test
