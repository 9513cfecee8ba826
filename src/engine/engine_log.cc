// Each line is written with one fwrite, so lines of different threads do not mix.
#include "engine/engine_log.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace engine {
namespace {

std::atomic<int> gMinimum{static_cast<int>(LogSeverity::INFO)};

const char* severityName(LogSeverity severity) {
  switch (severity) {
    case LogSeverity::VERBOSE:
      return "VERBOSE";
    case LogSeverity::INFO:
      return "INFO";
    case LogSeverity::WARNING:
      return "WARNING";
    case LogSeverity::ERROR:
      return "ERROR";
    case LogSeverity::DISABLE:
      break;
  }
  return "";
}

}  // namespace

void setLogSeverity(LogSeverity minimum) {
  gMinimum.store(static_cast<int>(minimum));
}

LogSeverity logSeverity() {
  return static_cast<LogSeverity>(gMinimum.load());
}

EngineLogLine::~EngineLogLine() {
  if (severity_ == LogSeverity::DISABLE || static_cast<int>(severity_) < gMinimum.load())
    return;
  std::string line = "[engine ";
  line += severityName(severity_);
  line += "] ";
  line += stream_.str();
  line += '\n';
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

}  // namespace engine
