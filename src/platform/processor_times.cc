// /proc readers for processor times. The kernel counts in clock ticks
// (sysconf(_SC_CLK_TCK)); the results are converted to 100-nanosecond units.
#include "platform/processor_times.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string_view>

namespace platform {
namespace {

uint64_t ticksToHundredNanoseconds(uint64_t ticks) {
  static const uint64_t ticksPerSecond = [] {
    long value = sysconf(_SC_CLK_TCK);
    return value > 0 ? static_cast<uint64_t>(value) : 100u;
  }();
  return ticks / ticksPerSecond * 10000000u + ticks % ticksPerSecond * 10000000u / ticksPerSecond;
}

bool parseNumber(std::string_view text, uint64_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos)
      break;
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos)
      end = line.size();
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

// The fields of /proc/PID/stat after the command name, which is put in parentheses and
// may itself hold blanks and parentheses: the last ")" ends it. Field 3 (state) is the
// first one returned. Read with plain system calls: a scan reads many of these.
bool readStatFields(uint32_t pid, std::string& line, std::vector<std::string_view>& fields) {
  char path[32];
  snprintf(path, sizeof path, "/proc/%u/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buffer[1024];
  ssize_t got;
  do {
    got = read(fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got <= 0)
    return false;
  line.assign(buffer, static_cast<size_t>(got));
  while (!line.empty() && line.back() == '\n')
    line.pop_back();
  size_t close = line.rfind(')');
  if (close == std::string::npos)
    return false;
  fields = splitFields(std::string_view(line).substr(close + 1));
  return true;
}

}  // namespace

bool readSystemTimes(SystemTimes& out, int& error) {
  std::ifstream in("/proc/stat");
  if (!in) {
    error = errno != 0 ? errno : ENOENT;
    return false;
  }
  std::string line;
  if (!std::getline(in, line)) {
    error = EIO;
    return false;
  }
  std::vector<std::string_view> fields = splitFields(line);
  // cpu user nice system idle iowait irq softirq [steal guest guest_nice]; guest time is
  // already part of user time.
  uint64_t value[7];
  if (fields.size() < 8 || fields[0] != "cpu") {
    error = EINVAL;
    return false;
  }
  for (int i = 0; i < 7; ++i) {
    if (!parseNumber(fields[static_cast<size_t>(i) + 1], value[i])) {
      error = EINVAL;
      return false;
    }
  }
  const uint64_t user = value[0] + value[1];
  const uint64_t idle = value[3] + value[4];
  const uint64_t kernel = value[2] + idle + value[5] + value[6];
  out.idle = ticksToHundredNanoseconds(idle);
  out.kernel = ticksToHundredNanoseconds(kernel);
  out.user = ticksToHundredNanoseconds(user);
  return true;
}

bool readProcessTimes(uint32_t pid, ProcessTimes& out) {
  std::string line;
  std::vector<std::string_view> fields;
  // utime and stime are fields 14 and 15, i.e. 11 and 12 after the state field (3).
  uint64_t user = 0, kernel = 0;
  if (!readStatFields(pid, line, fields) || fields.size() < 13 || !parseNumber(fields[11], user) ||
      !parseNumber(fields[12], kernel))
    return false;
  out.user = ticksToHundredNanoseconds(user);
  out.kernel = ticksToHundredNanoseconds(kernel);
  return true;
}

bool readProcessParent(uint32_t pid, uint32_t& parent) {
  std::string line;
  std::vector<std::string_view> fields;
  uint64_t value = 0;
  if (!readStatFields(pid, line, fields) || fields.size() < 2 || !parseNumber(fields[1], value))
    return false;
  parent = static_cast<uint32_t>(value);
  return true;
}

bool listProcesses(std::vector<ProcessEntry>& out, int& error) {
  out.clear();
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) {
    error = errno;
    return false;
  }
  while (const dirent* entry = readdir(proc.get())) {
    uint64_t pid = 0;
    if (!parseNumber(entry->d_name, pid) || pid == 0 || pid > UINT32_MAX)
      continue;
    ProcessEntry process;
    process.pid = static_cast<uint32_t>(pid);
    char link[32];
    snprintf(link, sizeof link, "/proc/%u/exe", process.pid);
    char target[PATH_MAX];
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length > 0) {
      std::string_view path(target, static_cast<size_t>(length));
      // An executable replaced or removed while it runs reads "PATH (deleted)".
      constexpr std::string_view kDeleted = " (deleted)";
      if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted)
        path.remove_suffix(kDeleted.size());
      size_t slash = path.rfind('/');
      process.executableName =
          std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    out.push_back(std::move(process));
  }
  std::sort(out.begin(), out.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return true;
}

}  // namespace platform
