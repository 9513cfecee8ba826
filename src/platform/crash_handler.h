// The in-process crash handler. On SIGSEGV, SIGABRT, SIGBUS, SIGILL or SIGFPE it writes
// a crash record (signal, fault address, the thread's return addresses from backtrace(),
// the process's memory map) into a file prepared at install time, using only
// async-signal-safe calls, and then leaves the signal to the handler that was installed
// before it and finally to the default action, so the process still dies as it would
// have. A handler installed earlier (JavaScriptCore's in the web process) gets the fault
// first; a fault it repairs is no crash and leaves no record.
//
// Process-wide; install() and uninstall() run on one thread (the main thread), the
// handler itself on whichever thread faults.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

class CrashHandler {
 public:
  // The signals that are caught.
  static constexpr std::array<int, 5> kSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE};

  // Installs the handler for the signals above; a crash writes its record to
  // `recordPath` (created then, never before). Also gives the calling thread an
  // alternate signal stack (SignalStack) so that a stack overflow is caught; a stack
  // overflow on another thread is caught when that thread has one too (threads started
  // with startThread). Returns "" on success,
  // else the reason. Installing twice without uninstall() replaces the record path.
  static std::string install(const std::filesystem::path& recordPath);

  // Puts back the handlers that install() found. Safe when not installed.
  static void uninstall();

  // True between install() and uninstall().
  static bool isInstalled();

  // Name of the handler for log lines.
  static const char* description();
};

// One crash record as the handler wrote it, read back at a later start.
struct CrashRecordData {
  int signal = 0;
  int code = 0;
  uint64_t address = 0;
  uint64_t pc = 0;
  int64_t threadId = 0;
  int64_t pid = 0;
  int64_t time = 0;  // whole seconds since the epoch
  std::array<uint64_t, 128> frames{};
  size_t frameCount = 0;
  std::string maps;  // the /proc/self/maps text of the crashed process

  // Reads a record file's text; false when it holds no signal line. A record cut
  // short (the process died while writing) keeps what was written.
  bool parse(const std::string& text);
};

}  // namespace platform
