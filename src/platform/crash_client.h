// A small crash-report client: options, a scope (user, tags, extra values, contexts),
// message events with a stack trace or a fingerprint, and crash events from the
// in-process crash handler. Events travel as envelopes over HTTP(S) to the DSN's
// envelope endpoint on a sending thread; crashes are written to the database folder
// and sent by the next start, then deleted. With session tracking the run's session
// is reported as started, exited, crashed or abnormal.
//
// Database folder layout: runs/RUN/ holds one running process's "lock" (locked while it
// lives), "scope.json", "session.json" and, after a crash, "crash".
//
// Thread-safety: every method may be called from any thread; one mutex guards the scope.
// Failures never abort: init() returns the reason, later ones go to the log function.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/crash_dsn.h"

namespace platform {

class CrashTransport;

class CrashClient {
 public:
  enum class LogLevel { Debug, Warning, Error };
  using LogFunction = std::function<void(LogLevel, const std::string&)>;

  struct Options {
    std::string dsn;
    std::string release;
    std::string environment;
    std::filesystem::path databasePath;
    // Progress lines (Debug) go to `log` only when on; failures always do.
    bool debug = false;
    bool autoSessionTracking = false;
    // Function names in stack traces.
    bool symbolizeStacktraces = false;
    // Receives the client's diagnostics, on any thread (also the sending thread).
    LogFunction log;
  };

  enum class Level { Debug, Info, Warning, Error, Fatal };

  struct Message {
    Level level = Level::Info;
    std::string logger;
    std::string message;
    // Non-empty: the event's "fingerprint". Empty: the event carries the calling
    // thread's stack trace.
    std::vector<std::string> fingerprint;
    // Extra values of this event; the scope's extra values are added where a key is not
    // given here.
    std::map<std::string, std::string> extra;
  };

  // Name and version sent as the envelope's SDK and in the authentication header.
  static constexpr const char* kClientName = "velkor-crash-client";
  static constexpr const char* kClientVersion = "1.0.0";

  CrashClient();
  // close().
  ~CrashClient();
  CrashClient(const CrashClient&) = delete;
  CrashClient& operator=(const CrashClient&) = delete;

  // Starts the client: checks the DSN, prepares the database folder, sets the default
  // contexts "os" and "device", starts the sending thread and the session, installs
  // the crash handler and queues the reports that earlier runs left in the database.
  // Returns "" on success, else why nothing was started.
  std::string init(Options options);

  // Ends the session, puts the previous signal handlers back, sends what is queued
  // (waiting at most two seconds) and removes this run's folder. Safe when not started.
  void close();

  // True between a successful init() and close().
  bool isStarted() const;

  // The scope that every later event carries (and a crash of this process too).
  void setUser(const std::map<std::string, std::string>& user);
  void setTag(const std::string& key, const std::string& value);
  void removeTag(const std::string& key);
  void setExtra(const std::string& key, const std::string& value);
  void removeExtra(const std::string& key);
  void setContext(const std::string& name, const std::map<std::string, std::string>& values);
  void removeContext(const std::string& name);

  // Builds and queues one message event; returns its id (32 hexadecimal digits), or ""
  // when the client is not started.
  std::string captureMessage(const Message& message);

  // Waits until every envelope queued so far was sent or failed; false on time-out.
  bool flush(std::chrono::milliseconds timeout);

 private:
  void log(LogLevel level, const std::string& text) const;
  void saveScopeLocked();
  void saveSessionLocked();
  nlohmann::json sessionUpdate(const nlohmann::json& session,
                               const std::string& status,
                               int64_t endSeconds,
                               bool init) const;
  std::string envelope(const std::string& eventId,
                       const std::vector<std::pair<std::string, std::string>>& items) const;
  void sendPendingRuns();
  void sendEnvelope(std::string body,
                    const std::string& what,
                    std::function<void(bool delivered)> done = nullptr);

  mutable std::mutex mutex_;
  Options options_;
  CrashDsn dsn_;
  bool started_ = false;
  std::filesystem::path runDir_;
  int lockFd_ = -1;
  nlohmann::json scope_;    // release, environment, user, tags, extra, contexts
  nlohmann::json session_;  // empty without session tracking
  std::unique_ptr<CrashTransport> transport_;
};

}  // namespace platform
