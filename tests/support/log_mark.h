// Log lines written since a mark, read from the logger's in-memory history.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "common/logger.h"

namespace velkor::test {

class LogMark {
 public:
  LogMark() : start_(Logger::snapshot().size()) {}
  // True when a line written since the mark contains `text`.
  bool has(const std::string& text) const {
    auto entries = Logger::snapshot();
    for (size_t i = start_; i < entries.size(); ++i)
      if (entries[i].text.find(text) != std::string::npos)
        return true;
    return false;
  }

 private:
  size_t start_;
};

// How many entries the logger's history holds now: a mark for logSince.
inline size_t logMark() {
  return Logger::snapshot().size();
}

// Log texts (without the process id) written after `mark` entries.
inline std::vector<std::string> logSince(size_t mark) {
  std::vector<std::string> lines;
  auto history = Logger::snapshot();
  const std::string prefix = std::to_string(getpid()) + " ";
  for (size_t i = mark; i < history.size(); ++i) {
    lines.push_back(history[i].text.substr(prefix.size()));
  }
  return lines;
}

}  // namespace velkor::test
