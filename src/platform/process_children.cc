#include "platform/process_children.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

// The parent process id from /proc/PID/stat; 0 when unreadable. The command name in
// parentheses may hold blanks and parentheses itself, so the fields after the last ")".
pid_t parentOf(const std::filesystem::path& procEntry) {
  std::ifstream in(procEntry / "stat");
  std::string line;
  if (!std::getline(in, line))
    return 0;
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size())
    return 0;
  char state = 0;
  long parent = 0;
  if (std::sscanf(line.c_str() + close + 2, "%c %ld", &state, &parent) != 2)
    return 0;
  return static_cast<pid_t>(parent);
}

}  // namespace

std::vector<pid_t> childrenRunning(pid_t parent, const std::string& fileName) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
      continue;
    if (parentOf(entry.path()) != parent)
      continue;
    std::error_code linkError;
    const std::filesystem::path executable =
        std::filesystem::read_symlink(entry.path() / "exe", linkError);
    if (!linkError && executable.filename() == fileName)
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::sort(found.begin(), found.end());
  return found;
}

int signalProcess(pid_t pid, int signal) {
  return kill(pid, signal) == 0 ? 0 : errno;
}

int processExitDescriptor(pid_t pid) {
  if (pid <= 0)
    return -1;
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

}  // namespace platform
