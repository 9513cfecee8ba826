// /proc walk: numeric entries owned by our uid, their "exe" link read. Processes that
// end during the walk are simply missed.
#include "platform/process_scan.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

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

// The NUL-separated words of a cmdline file; empty when it cannot be read (the process
// has ended, or is a zombie).
std::vector<std::string> readArguments(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  for (size_t start = 0; start < raw.size();) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos)
      end = raw.size();
    words.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return words;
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
    out.push_back({pid, target, readArguments(base + "/cmdline")});
  }
  error = 0;
  return true;
}

int killProcess(pid_t pid) {
  return kill(pid, SIGKILL) == 0 ? 0 : errno;
}

}  // namespace platform
