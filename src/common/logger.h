// The process-wide logger: a LogRecord collects streamed values and writes one line
// when it ends, to standard output, and keeps the last 50000 lines in memory for the
// diagnostics export. Any thread may log; the history is guarded by one mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <ios>
#include <sstream>
#include <string>
#include <string_view>

#include "engine/cef_string.h"

enum class LogLevel : int32_t {
  ERROR = 0,
  WARNING = 1,
  INFO = 2,
  DEBUG = 3,
  VERBOSE = 4,
};

// One entry of the history ring.
struct LogEntry {
  int64_t time;      // whole seconds since the epoch (UTC)
  std::string text;  // process id + " " + "[" + level name + "]" + message
};

// The name a line shows for `level`; empty for a value outside the five levels.
std::string_view logLevelName(int32_t level);

// One log line under construction. Lives for one statement on one thread.
// Every inserted value is preceded by one blank.
class LogRecord {
 public:
  explicit LogRecord(LogLevel level);
  explicit LogRecord(int32_t level);
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;
  // Emits the line (history first, then standard output).
  virtual ~LogRecord();

  LogRecord& operator<<(const char* text);
  LogRecord& operator<<(const std::string& text);
  LogRecord& operator<<(std::string_view text);
  LogRecord& operator<<(const std::u16string& text);
  LogRecord& operator<<(const CefString& text);
  LogRecord& operator<<(char c);
  LogRecord& operator<<(int32_t value);
  LogRecord& operator<<(uint32_t value);
  LogRecord& operator<<(long value);
  LogRecord& operator<<(unsigned long value);
  LogRecord& operator<<(long long value);
  LogRecord& operator<<(unsigned long long value);
  LogRecord& operator<<(double value);
  LogRecord& operator<<(bool value);
  LogRecord& operator<<(const void* pointer);
  LogRecord& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

  // Values with their own stream output (paths, enums with operator<<, ...).
  template <typename T>
  LogRecord& operator<<(const T& value) requires requires(std::ostream& os, const T& v) {
    os << v;
  }
  {
    stream_ << ' ' << value;
    return *this;
  }

 private:
  int32_t level_;
  std::ostringstream stream_;
};

namespace Logger {

// The emission threshold: records above it write nothing.
inline constexpr int32_t kThreshold = 4;
// The history holds at most this many entries.
inline constexpr size_t kHistorySize = 50000;

// A copy of the whole history, oldest first, taken under the log mutex.
std::deque<LogEntry> snapshot();

// The calling thread's id as std::thread::id prints it (for "tid:" items), made once
// per thread.
const std::string& threadIdText();

}  // namespace Logger

// LOG(INFO) << "[Tag] message" << value;
#define LOG(level) LogRecord(LogLevel::level)
