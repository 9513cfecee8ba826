// A service process that a test fixture runs for the length of a test (a bus daemon, a
// mock service, a sound server): environment changes of its own, standard output
// readable by the fixture, killed with the fixture and, should the test process die
// first, by the kernel (parent-death signal).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkor::test {

class FixtureProcess {
 public:
  // Starts `argv` (argv[0] a full path). `environment` sets (value) or removes
  // (nullopt) variables for the child only. Standard output goes to a pipe the fixture
  // reads with readLine() when `captureOutput`, else with standard error to `logPath`
  // (or /dev/null when empty).
  FixtureProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::optional<std::string>>& environment,
                 bool captureOutput,
                 const std::string& logPath = "") {
    int fds[2] = {-1, -1};
    if (captureOutput && pipe2(fds, O_CLOEXEC) != 0)
      return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent)
        _exit(127);
      const char* log = logPath.empty() ? "/dev/null" : logPath.c_str();
      const int logFd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (logFd >= 0) {
        dup2(logFd, STDERR_FILENO);
        if (!captureOutput)
          dup2(logFd, STDOUT_FILENO);
      }
      if (captureOutput)
        dup2(fds[1], STDOUT_FILENO);
      for (const auto& [name, value] : environment) {
        if (value)
          setenv(name.c_str(), value->c_str(), 1);
        else
          unsetenv(name.c_str());
      }
      std::vector<char*> args;
      for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    if (captureOutput) {
      ::close(fds[1]);
      out_ = fds[0];
    }
  }
  ~FixtureProcess() {
    stop();
    if (out_ >= 0)
      ::close(out_);
  }
  FixtureProcess(const FixtureProcess&) = delete;
  FixtureProcess& operator=(const FixtureProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // True while the process has not ended.
  bool running() {
    if (pid_ <= 0 || exited_)
      return false;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_)
      exited_ = true;
    return !exited_;
  }

  // The next line of its standard output, or nothing within `timeout`.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (out_ < 0 || left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char chunk[512];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        if (buffer_.empty())
          return std::nullopt;
        std::string last;
        last.swap(buffer_);
        return last;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Waits for the process to end; its exit status, or -1 when a signal ended it.
  int wait() {
    if (pid_ <= 0 || exited_)
      return -1;
    int raw = 0;
    const bool reaped = waitpid(pid_, &raw, 0) == pid_;
    exited_ = true;
    return reaped && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  // Ends the process (SIGTERM, SIGKILL after 5 s) and reaps it.
  void stop() {
    if (pid_ <= 0 || exited_)
      return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      usleep(10000);
    }
    exited_ = true;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

// Runs `argv` to its end with the current environment plus `environment`; its
// standard output, and its exit status in `status` (-1 when it did not exit normally).
inline std::string runTool(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& environment,
                           int& status) {
  FixtureProcess tool(argv, environment, true);
  std::string out;
  while (auto line = tool.readLine(std::chrono::seconds(30)))
    out += *line + "\n";
  status = tool.wait();
  return out;
}

}  // namespace velkor::test
