// MemTotal and MemAvailable from /proc/meminfo; both are given in kB (KiB).
#include "platform/memory_status.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

namespace platform {
namespace {

// The number of a "Name:   1234 kB" line when it has that name.
bool parseKibLine(std::string_view line, std::string_view name, uint64_t& bytes) {
  if (line.substr(0, name.size()) != name)
    return false;
  std::string_view rest = line.substr(name.size());
  size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos)
    return false;
  rest.remove_prefix(start);
  uint64_t kib = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
  if (ec != std::errc() || std::string_view(end, rest.data() + rest.size() - end) != " kB")
    return false;
  bytes = kib * 1024;
  return true;
}

}  // namespace

bool readMemoryStatus(MemoryStatus& out, int& error) {
  std::ifstream in("/proc/meminfo");
  if (!in) {
    error = errno != 0 ? errno : ENOENT;
    return false;
  }
  bool haveTotal = false, haveAvailable = false;
  std::string line;
  while ((!haveTotal || !haveAvailable) && std::getline(in, line)) {
    haveTotal = haveTotal || parseKibLine(line, "MemTotal:", out.totalBytes);
    haveAvailable = haveAvailable || parseKibLine(line, "MemAvailable:", out.availableBytes);
  }
  if (!haveTotal || !haveAvailable) {
    error = EINVAL;
    return false;
  }
  return true;
}

}  // namespace platform
