// Log lines written since a mark, read from the logger's in-memory history.
#pragma once

#include <string>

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

}  // namespace velkor::test
