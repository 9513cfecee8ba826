#include "platform/process_arguments.h"

#include <fstream>
#include <iterator>

namespace platform {

namespace {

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

std::vector<std::string> processArguments(pid_t pid) {
  return readArguments("/proc/" + std::to_string(pid) + "/cmdline");
}

std::vector<std::string> ownArguments() {
  return readArguments("/proc/self/cmdline");
}

}  // namespace platform
