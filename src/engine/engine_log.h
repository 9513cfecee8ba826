// The engine's own diagnostics: lines on standard error, below a settable severity.
// The engine sits below the programs' logger, so it cannot use it; the programs set
// the severity from their settings (LOGSEVERITY_DISABLE silences it). Thread-safe.
#pragma once

#include <sstream>

#include "engine/cef_log_severity.h"

namespace engine {

// Lines below `minimum` are not written. LOGSEVERITY_DEFAULT stands for INFO (the
// default) and FATAL for ERROR, the highest severity of a line.
void setLogSeverity(cef_log_severity_t minimum);
cef_log_severity_t logSeverity();

// One line under construction; written as "[engine LEVEL] text" when it ends.
class EngineLogLine {
 public:
  explicit EngineLogLine(cef_log_severity_t severity) : severity_(severity) {}
  EngineLogLine(const EngineLogLine&) = delete;
  EngineLogLine& operator=(const EngineLogLine&) = delete;
  ~EngineLogLine();

  template <typename T>
  EngineLogLine& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

 private:
  cef_log_severity_t severity_;
  std::ostringstream stream_;
};

}  // namespace engine

// ENGINE_LOG(WARNING) << "[Engine] text " << value;
#define ENGINE_LOG(severity) ::engine::EngineLogLine(LOGSEVERITY_##severity)
