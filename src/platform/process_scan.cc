// /proc walk: numeric entries owned by our uid, their "exe" link read. Processes that
// end during the walk are simply missed.
#include "platform/process_scan.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/process_arguments.h"

namespace platform {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool isNumber(const char* name) {
  if (!*name)
    return false;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9')
      return false;
  }
  return true;
}

}  // namespace

bool scanUserProcesses(std::vector<ScannedProcess>& out, int& error) {
  out.clear();
  std::unique_ptr<DIR, DirCloser> dir(opendir("/proc"));
  if (!dir) {
    error = errno;
    return false;
  }
  const uid_t uid = getuid();
  const pid_t self = getpid();
  while (const dirent* entry = readdir(dir.get())) {
    if (!isNumber(entry->d_name))
      continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (pid == self)
      continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    struct stat info {};
    if (stat(base.c_str(), &info) != 0 || info.st_uid != uid)
      continue;
    std::string target(4096, '\0');
    const ssize_t length = readlink((base + "/exe").c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size())
      continue;
    target.resize(static_cast<size_t>(length));
    out.push_back({pid, target, processArguments(pid)});
  }
  error = 0;
  return true;
}

int killProcess(pid_t pid) {
  return kill(pid, SIGKILL) == 0 ? 0 : errno;
}

}  // namespace platform
