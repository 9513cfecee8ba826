// Crash and event reporting for every process of the player and for the monitor: sets
// up the crash-report client (database in the instance's cache folder, release,
// environment, user and tags of the process), optionally after a delay that the monitor
// passes with "--sentry-allowed-in", and offers tags and message events to the rest of
// the program. Process-wide state, no object; start() and close() run on the main
// thread, setTags() and captureMessage() on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class SentryReporter {
 public:
  // Database name of every player process.
  static constexpr const char* kPlayerDatabaseName = "velkor-signage-player";
  // Database name of the monitor.
  static std::string monitorDatabaseName();

  // Clears the closed flag. A delay of 0 or less runs init() at once on this thread;
  // a longer one logs the deferral and runs init() on a detached thread after
  // `delaySeconds`, unless close() came first.
  static void start(const std::string& databaseName,
                    bool autoSessionTracking,
                    int32_t delaySeconds,
                    const std::optional<std::string>& crashLoop);

  // Sets the client up and marks reporting initialised. Called by start().
  static void init(const std::string& databaseName,
                   bool autoSessionTracking,
                   const std::string& crashLoop);

  // True once init() has set the client up; reports before then are dropped.
  static bool initialised();

  // Sets the closed flag; when initialised, logs and shuts the client down (sending
  // what is queued). Once, at the very end of the process.
  static void close();

  // Tags later reports with "custom." + key for every pair whose key and value are
  // both non-empty. Nothing before init() has run.
  static void setTags(const std::map<std::string, std::string>& tags);

  // Sends a message event at info level: with `fingerprint` as its only fingerprint
  // entry, or with the calling thread's stack trace when it is empty; `extras` as the
  // event's extra values. Nothing before init() has run.
  static void captureMessage(const std::string& logger,
                             const std::string& message,
                             const std::string& fingerprint,
                             const std::map<std::string, std::string>& extras);

 private:
  struct DeferredStart {
    std::string databaseName;
    bool autoSessionTracking = false;
    int32_t delaySeconds = 0;
    std::string crashLoop;
  };

  // Body of the deferral thread: waits out the delay, then runs init() unless closed.
  // Owns and frees `record`.
  static void deferredInit(DeferredStart* record);
};
