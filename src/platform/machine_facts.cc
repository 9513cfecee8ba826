// Line-oriented readers of the kernel's text files; each caps what it accepts at
// kMaxFactLength characters so a broken firmware table cannot flood the page.
#include "platform/machine_facts.h"

#include <sys/utsname.h>
#include <time.h>

#include <cerrno>
#include <fstream>

namespace platform {
namespace {

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos)
    return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

FactRead accepted(std::string text) {
  FactRead read;
  if (text.size() > kMaxFactLength) {
    read.status = EOVERFLOW;
    return read;
  }
  read.ok = true;
  read.text = std::move(text);
  return read;
}

FactRead failed(int status) {
  FactRead read;
  read.status = status;
  return read;
}

// The unquoted value of an os-release assignment: double or single quotes, with the
// backslash escapes of double-quoted values.
std::string shellValue(const std::string& raw) {
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'')
    return raw.substr(1, raw.size() - 2);
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"')
    return raw;
  std::string value;
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 2 < raw.size())
      ++i;
    value += raw[i];
  }
  return value;
}

}  // namespace

FactRead processorName(const std::string& cpuinfo) {
  std::ifstream in(cpuinfo);
  if (!in)
    return failed(errno ? errno : ENOENT);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || trimmed(line.substr(0, colon)) != "model name")
      continue;
    return accepted(trimmed(line.substr(colon + 1)));
  }
  return failed(ENOENT);
}

FactRead firmwareField(const std::string& field, const std::string& folder) {
  std::ifstream in(folder + "/" + field);
  if (!in)
    return failed(errno ? errno : ENOENT);
  std::string text;
  // One character more than accepted tells a long value from one of the limit.
  char buffer[kMaxFactLength + 2];
  in.read(buffer, sizeof buffer);
  text.assign(buffer, static_cast<size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  if (in.gcount() == static_cast<std::streamsize>(sizeof buffer))
    return failed(EOVERFLOW);
  return accepted(text);
}

FactRead osPrettyName(const std::string& osRelease) {
  std::ifstream in(osRelease);
  if (!in)
    return failed(errno ? errno : ENOENT);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("PRETTY_NAME=", 0) != 0)
      continue;
    return accepted(shellValue(trimmed(line.substr(12))));
  }
  return failed(ENOENT);
}

std::string machineArchitecture() {
  struct utsname names;
  if (uname(&names) != 0)
    return std::string();
  return names.machine;
}

uint64_t millisecondsSinceBoot() {
  struct timespec now;
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
    return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace platform
