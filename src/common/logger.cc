// Line format: "[%F %T] [LEVEL] message", where message starts with a blank because
// every streamed value brings its own.
#include "common/logger.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/encoding.h"

namespace {

// The mutex guards both other members; pidText stays empty until the first emitted record fills
// it.
struct LogState {
  std::mutex mutex;
  std::string pidText;
  std::deque<LogEntry> ring;
};

LogState& state() {
  static LogState* s = new LogState;  // never destroyed: threads may log during exit
  return *s;
}

// "%F %T" of `seconds` in local time. Lines come many to a second: each thread keeps
// the text of the last second it formatted.
std::string_view localStamp(time_t seconds) {
  // Per-thread storage lets the cache work without a lock; -1 marks that no second has been
  // formatted yet.
  thread_local time_t cachedSecond = -1;
  thread_local char cached[32];
  thread_local size_t cachedLength = 0;
  if (seconds != cachedSecond) {
    std::tm local{};
    localtime_r(&seconds, &local);
    cachedLength = strftime(cached, sizeof cached, "%F %T", &local);
    cachedSecond = seconds;
  }
  // The view points into this thread's buffer, so it must be used before the same thread formats
  // another second.
  return {cached, cachedLength};
}

}  // namespace

std::string_view logLevelName(int32_t level) {
  switch (level) {
    case 0:
      return "ERROR";
    case 1:
      return "WARNING";
    case 2:
      return "INFO";
    case 3:
      return "DEBUG";
    case 4:
      return "VERBOSE";
    // A record built with level -1 passes the threshold and shows "[]" as its level.
    default:
      return "";
  }
}

LogRecord::LogRecord(LogLevel level) : LogRecord(static_cast<int32_t>(level)) {}

LogRecord::LogRecord(int32_t level) : level_(level) {}

// LOG creates a temporary, so this runs at the end of the full statement, when all streamed values
// have been collected.
LogRecord::~LogRecord() {
  if (level_ > Logger::kThreshold)
    return;
  // One clock reading serves both outputs, so the history entry and the printed line carry the
  // same second.
  const auto now = std::chrono::system_clock::now();
  const time_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();

  // Common part of both outputs: LOG(INFO) << "[Tag] x" << 5 gives "[INFO] [Tag] x 5". The history
  // puts the process id in front, standard output the time stamp.
  std::string body = "[";
  body += logLevelName(level_);
  body += "]";
  body += stream_.view();

  {
    // The lock ends with this block, before the write to standard output, so a slow reader there
    // does not block the history. In return, lines of different threads may be printed in another
    // order than they are stored.
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Evicting before the push keeps the ring from ever exceeding kHistorySize.
    if (s.ring.size() >= Logger::kHistorySize)
      s.ring.pop_front();
    if (s.pidText.empty())
      s.pidText = std::to_string(getpid());
    std::string text;
    text.reserve(s.pidText.size() + 1 + body.size());
    text += s.pidText;
    text += ' ';
    text += body;
    s.ring.push_back(LogEntry{static_cast<int64_t>(seconds), std::move(text)});
  }

  const std::string_view stamp = localStamp(seconds);
  std::string line;
  // The 4 covers the opening bracket, the closing bracket with its blank, and the newline.
  line.reserve(stamp.size() + body.size() + 4);
  line += '[';
  line += stamp;
  line += "] ";
  line += body;
  line += '\n';
  // The whole line goes out in one call, since stdio locks the stream per call and separate writes
  // could mix with other threads' lines. The flush gets it out of the buffer even if the process
  // dies next.
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

LogRecord& LogRecord::operator<<(const char* text) {
  // Streaming a null char pointer is undefined, so null adds just the blank.
  stream_ << ' ' << (text ? text : "");
  return *this;
}

LogRecord& LogRecord::operator<<(const std::string& text) {
  stream_ << ' ' << text;
  return *this;
}

LogRecord& LogRecord::operator<<(std::string_view text) {
  stream_ << ' ' << text;
  return *this;
}

LogRecord& LogRecord::operator<<(const std::u16string& text) {
  stream_ << ' ' << Encoding::toUtf8(text);
  return *this;
}

LogRecord& LogRecord::operator<<(const CefString& text) {
  stream_ << ' ' << text.ToString();
  return *this;
}

LogRecord& LogRecord::operator<<(char c) {
  stream_ << ' ' << c;
  return *this;
}

LogRecord& LogRecord::operator<<(int32_t value) {
  stream_ << ' ' << value;
  return *this;
}

LogRecord& LogRecord::operator<<(uint32_t value) {
  stream_ << ' ' << value;
  return *this;
}

LogRecord& LogRecord::operator<<(long value) {
  stream_ << ' ' << value;
  return *this;
}

LogRecord& LogRecord::operator<<(unsigned long value) {
  stream_ << ' ' << value;
  return *this;
}

LogRecord& LogRecord::operator<<(long long value) {
  stream_ << ' ' << value;
  return *this;
}

LogRecord& LogRecord::operator<<(unsigned long long value) {
  stream_ << ' ' << value;
  return *this;
}

LogRecord& LogRecord::operator<<(double value) {
  stream_ << ' ' << value;
  return *this;
}

LogRecord& LogRecord::operator<<(bool value) {
  stream_ << ' ' << (value ? '1' : '0');
  return *this;
}

LogRecord& LogRecord::operator<<(const void* pointer) {
  stream_ << ' ' << pointer;
  return *this;
}

LogRecord& LogRecord::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
  stream_ << ' ';
  // The setting lasts for the rest of this record: after std::hex, 255 prints as "ff". The
  // manipulator adds a blank of its own, so two stand before that value.
  manipulator(stream_);
  return *this;
}

namespace Logger {

std::deque<LogEntry> snapshot() {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The copy is complete before the guard unlocks; threads that log meanwhile wait for it.
  return s.ring;
}

}  // namespace Logger

namespace Logger {

const std::string& threadIdText() {
  thread_local const std::string text = [] {
    std::ostringstream s;
    s << std::this_thread::get_id();
    return s.str();
  }();
  return text;
}

}  // namespace Logger
