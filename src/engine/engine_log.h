// The engine's own diagnostics: lines on standard error, below a settable severity.
// The engine sits below the programs' logger, so it cannot use it; the programs set
// the severity from their settings (LogSeverity::DISABLE silences it). Thread-safe.
#pragma once

#include <sstream>

namespace engine {

enum class LogSeverity : int {
  VERBOSE = 1,
  INFO = 2,
  WARNING = 3,
  ERROR = 4,
  DISABLE = 99,
};

// Lines below `minimum` are not written. The default is INFO.
void setLogSeverity(LogSeverity minimum);
LogSeverity logSeverity();

// One line under construction; written as "[engine LEVEL] text" when it ends.
class EngineLogLine {
 public:
  explicit EngineLogLine(LogSeverity severity) : severity_(severity) {}
  EngineLogLine(const EngineLogLine&) = delete;
  EngineLogLine& operator=(const EngineLogLine&) = delete;
  ~EngineLogLine();

  template <typename T>
  EngineLogLine& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

 private:
  LogSeverity severity_;
  std::ostringstream stream_;
};

}  // namespace engine

// ENGINE_LOG(WARNING) << "[Engine] text " << value;
#define ENGINE_LOG(severity) ::engine::EngineLogLine(::engine::LogSeverity::severity)
