// Each line is written with one fwrite, so lines of different threads do not mix.
#include "engine/engine_log.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace engine {
namespace {

// An int holds the enumerator because the filter compares it as a number; being atomic, it may be
// set on one thread while lines end on another.
std::atomic<int> gMinimum{LOGSEVERITY_INFO};

const char* severityName(cef_log_severity_t severity) {
  switch (severity) {
    case LOGSEVERITY_VERBOSE:
      return "VERBOSE";
    case LOGSEVERITY_INFO:
      return "INFO";
    case LOGSEVERITY_WARNING:
      return "WARNING";
    case LOGSEVERITY_ERROR:
      return "ERROR";
    default:
      return "";
  }
}

}  // namespace

void setLogSeverity(cef_log_severity_t minimum) {
  if (minimum == LOGSEVERITY_DEFAULT)
    minimum = LOGSEVERITY_INFO;
  else if (minimum == LOGSEVERITY_FATAL)
    minimum = LOGSEVERITY_ERROR;
  // FATAL has become ERROR by now, so ERROR lines still pass under a FATAL minimum.
  gMinimum.store(minimum);
}

cef_log_severity_t logSeverity() {
  return static_cast<cef_log_severity_t>(gMinimum.load());
}

EngineLogLine::~EngineLogLine() {
  // The comparison needs the enumerators to rise with severity.
  if (severity_ == LOGSEVERITY_DEFAULT || severity_ == LOGSEVERITY_DISABLE ||
      severity_ < gMinimum.load())
    return;
  // ENGINE_LOG(WARNING) << "slow" ends its temporary at the semicolon, giving "[engine WARNING]
  // slow" and a newline.
  std::string line = "[engine ";
  line += severityName(severity_);
  line += "] ";
  line += stream_.str();
  line += '\n';
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

}  // namespace engine
