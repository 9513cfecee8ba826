// Process plumbing for the monitor tests: fork/exec with redirected output, polling.
#include "monitor/monitor_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/file_text.h"
#include "support/test_env.h"

namespace velkor::test {

namespace fs = std::filesystem;

MonitorHarness::MonitorHarness(const std::string& hint,
                               bool withPlayer,
                               const std::string& folderName) {
  folder_ = makeTempDir(hint) / folderName;
  fs::create_directories(folder_);
  fs::copy_file(outputDir() / "Velkor Signage Monitor", folder_ / "Velkor Signage Monitor");
  if (withPlayer)
    fs::copy_file(fs::path(STAND_IN_PLAYER), playerPath());
  log_path_ = folder_ / "monitor.log";
}

MonitorHarness::MonitorHarness(const MonitorHarness& first, const std::string& logName)
    : folder_(first.folder_), log_path_(first.folder_ / logName), owns_folder_(false) {}

MonitorHarness::~MonitorHarness() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!owns_folder_)
    return;
  // Players left behind by a failed test.
  for (const Launch& launch : launches())
    kill(launch.pid, SIGKILL);
}

void MonitorHarness::setPlan(const std::vector<std::string>& lines) {
  std::ofstream plan(folder_ / "plan.txt", std::ios::trunc);
  for (const std::string& line : lines)
    plan << line << '\n';
}

pid_t MonitorHarness::start(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env) {
  const std::string program = (folder_ / "Velkor Signage Monitor").string();
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    for (const auto& [name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
    const int out = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> raw;
    for (std::string& arg : argv)
      raw.push_back(arg.data());
    raw.push_back(nullptr);
    execv(program.c_str(), raw.data());
    _exit(127);
  }
  return pid_;
}

int MonitorHarness::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

std::vector<Launch> MonitorHarness::launches() const {
  std::vector<Launch> result;
  std::ifstream file(folder_ / "launches.txt");
  std::string line;
  while (std::getline(file, line)) {
    Launch launch;
    const size_t instance = line.find(" instance=");
    const size_t found = line.find(" found=");
    const size_t args = line.find(" args=");
    if (instance == std::string::npos || found == std::string::npos || args == std::string::npos)
      continue;
    launch.pid = std::stoi(line.substr(4, instance - 4));
    launch.instance = line.substr(instance + 10, found - instance - 10);
    launch.found = line.substr(found + 7, args - found - 7);
    std::string rest = line.substr(args + 6);
    size_t at = 0;
    while ((at = rest.find('[')) != std::string::npos) {
      const size_t close = rest.find(']', at);
      launch.args.push_back(rest.substr(at + 1, close - at - 1));
      rest = rest.substr(close + 1);
    }
    result.push_back(launch);
  }
  return result;
}

std::vector<MonitorHarness::Event> MonitorHarness::events() const {
  std::vector<Event> result;
  std::ifstream file(folder_ / "events.txt");
  Event event{};
  while (file >> event.pid >> event.what >> event.ms)
    result.push_back(event);
  return result;
}

std::string MonitorHarness::log() const {
  return readFile(log_path_);
}

int MonitorHarness::countLog(const std::string& text) const {
  std::istringstream lines(log());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    if (line.find(text) != std::string::npos)
      ++count;
  }
  return count;
}

bool processAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text))
    return false;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

long long steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace velkor::test
