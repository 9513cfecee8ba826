// SentryReporter over the platform layer's crash-report client. The DSN is a build
// setting (VELKOR_SENTRY_DSN), which the environment variable of the same name
// overrides; empty means reporting is off. The host of the player link in reports is
// the build setting VELKOR_PLAYER_LINK_HOST.
#include "common/sentry_reporter.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/logger.h"
#include "common/path.h"
#include "common/settings.h"
#include "engine/thread_registry.h"
#include "platform/crash_client.h"
#include "platform/crash_dsn.h"
#include "platform/crash_handler.h"
#include "platform/signal_stack.h"

#ifndef VELKOR_SENTRY_DSN
// With this empty default and no environment variable, init() returns before it touches the
// client, and reporting stays off.
#define VELKOR_SENTRY_DSN ""
#endif
#ifndef VELKOR_PLAYER_LINK_HOST
#define VELKOR_PLAYER_LINK_HOST ""
#endif

namespace {

constexpr const char* kRelease = "cef-windows@10.7.17";
constexpr const char* kEnvironment = "release";
// The longest single sleep in deferredInit(): 86,400,000 ms is 24 hours. A delay of 200,000 s is
// therefore slept as 86,400 s twice and then 27,200 s.
constexpr int64_t kMaxSleepMs = 86400000;

// Set as the last step of init(), once the client has its user, link and tag. While it is false,
// which includes a run without a DSN, setTags(), captureMessage() and close() return without
// reaching the client.
std::atomic<bool> g_initialised{false};
// Tells a deferral thread that is still waiting not to start the client any more. close() sets it
// before taking initMutex(); deferredInit() reads it while holding that mutex.
std::atomic<bool> g_closed{false};

// Orders init() on the deferral thread against close() on the main thread, so a close
// that comes while init() runs still shuts the client down.
std::mutex& initMutex() {
  // Allocated once and never freed, because the detached deferral thread may still lock it while
  // static objects are being destroyed at exit.
  static auto* m = new std::mutex;
  return *m;
}

// Never destroyed: the deferral thread and the sending thread may outlive main().
platform::CrashClient& client() {
  static auto* c = new platform::CrashClient;
  return *c;
}

std::string configuredDsn() {
  // A variable that is set but empty wins too, since getenv() then returns a non-null pointer to
  // "". That turns reporting off even in a build that has a DSN.
  if (const char* env = getenv("VELKOR_SENTRY_DSN"))
    return env;
  return VELKOR_SENTRY_DSN;
}

void logFromClient(platform::CrashClient::LogLevel level, const std::string& text) {
  switch (level) {
    case platform::CrashClient::LogLevel::Debug:
      LOG(DEBUG) << "[SentryReporter]" << text;
      break;
    case platform::CrashClient::LogLevel::Warning:
      LOG(WARNING) << "[SentryReporter]" << text;
      break;
    case platform::CrashClient::LogLevel::Error:
      LOG(ERROR) << "[SentryReporter]" << text;
      break;
  }
}

}  // namespace

std::string SentryReporter::monitorDatabaseName() {
  return std::string("velkor-signage") + "-monitor";
}

void SentryReporter::start(const std::string& databaseName,
                           bool autoSessionTracking,
                           int32_t delaySeconds,
                           const std::optional<std::string>& crashLoop) {
  // This has to come before the deferral thread exists: the thread reads the flag after its wait,
  // and a value left over from an earlier close() would make it skip init().
  g_closed.store(false);
  // Stack overflows are caught only on threads with an alternate signal stack: this
  // (main) thread, every thread our code starts (platform::startThread) and the
  // engine's. They get one whether reporting starts now, later or not at all.
  platform::SignalStack::ensureForThisThread();
  engine::setThreadStartHook(&platform::SignalStack::ensureForThisThread);
  if (delaySeconds <= 0) {
    // init() takes no lock itself, so each caller in this file holds initMutex() around it.
    std::lock_guard<std::mutex> lock(initMutex());
    init(databaseName, autoSessionTracking, crashLoop.value_or(""));
    return;
  }
  LOG(WARNING) << "[SentryReporter] deferring sentry_init by " << delaySeconds
               << "s (--sentry-allowed-in); crashes before then will not be reported";
  // The thread gets its own copies of the strings, because the caller's references may be gone
  // when the delay ends. An absent crashLoop becomes "", for which init() sets no tag.
  auto record = std::make_unique<DeferredStart>(
      DeferredStart{databaseName, autoSessionTracking, delaySeconds, crashLoop.value_or("")});
  try {
    // Ownership passes only once the thread has started: if startThread() throws, the unique_ptr
    // still owns the record and frees it. By the time release() runs the thread may already have
    // deleted the record, which is harmless because release() only gives up the pointer.
    platform::startThread(deferredInit, record.get()).detach();
    static_cast<void>(record.release());  // the thread owns it now
  } catch (const std::system_error& e) {
    LOG(ERROR) << "[SentryReporter] cannot start the deferral thread; crash reporting stays off:"
               << e.what();
  }
}

void SentryReporter::deferredInit(DeferredStart* raw) {
  std::unique_ptr<DeferredStart> record(raw);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  const auto delay = std::chrono::seconds(record->delaySeconds);
  // The delay is compared with the time left up to the clock's maximum, because computing now +
  // delay first could overflow. A delay that doesn't fit is clamped to the latest time point.
  const Clock::time_point deadline =
      delay > Clock::time_point::max() - now ? Clock::time_point::max() : now + delay;
  // The clock is read again on every round, so a sleep cut short by the limit just leads to
  // another one until the deadline has passed.
  for (Clock::time_point t = Clock::now(); t < deadline; t = Clock::now()) {
    // Rounding up matters at the end: a remainder of 0.4 ms becomes a 1 ms sleep, where truncation
    // would give 0 ms and make the loop spin.
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - t);
    if (remaining.count() > kMaxSleepMs)
      remaining = std::chrono::milliseconds(kMaxSleepMs);
    std::this_thread::sleep_for(remaining);
  }
  std::lock_guard<std::mutex> lock(initMutex());
  // Checked under the mutex so that either order works. If close() came first, the flag is set and
  // init() is skipped; if this thread got the lock first, close() waits for init() to finish and
  // then shuts the client down.
  if (!g_closed.load())
    init(record->databaseName, record->autoSessionTracking, record->crashLoop);
}

void SentryReporter::init(const std::string& databaseName,
                          bool autoSessionTracking,
                          const std::string& crashLoop) {
  LOG(INFO) << "[SentryReporter] initializing sentry " << databaseName;
  platform::CrashClient::Options options;
  // The name keeps the databases of the player and the monitor apart:
  // ".sentry-cache-velkor-signage-player" and ".sentry-cache-velkor-signage-monitor" in the same
  // cache folder.
  options.databasePath = Path::getCacheFolderPath() / (".sentry-cache-" + databaseName);
  LOG(INFO) << "[SentryReporter] set sentry path to " << options.databasePath.string();
  options.environment = kEnvironment;
  options.release = kRelease;
  options.autoSessionTracking = autoSessionTracking;
  options.symbolizeStacktraces = true;
  options.dsn = configuredDsn();
  options.debug = true;
  options.log = logFromClient;
  LOG(INFO) << "[SentryReporter] crashpad handler: " << platform::CrashHandler::description();

  if (options.dsn.empty()) {
    LOG(WARNING)
        << "[SentryReporter] no DSN configured (VELKOR_SENTRY_DSN); crash reporting is off";
    return;
  }
  // Only the redacted form goes to the log. A DSN that doesn't parse skips this line but is still
  // handed to the client, whose own error is logged below.
  if (auto dsn = platform::CrashDsn::parse(options.dsn))
    LOG(INFO) << "[SentryReporter] reporting to" << dsn->redacted();
  const std::string error = client().init(options);
  if (!error.empty())
    LOG(ERROR) << "[SentryReporter] crash reporting is off:" << error;

  client().removeContext("browser");
  client().removeContext("device");
  const std::string playerId = Settings::getString("signage-player-id");
  client().setUser({{"id", playerId},
                    {"name", Settings::getString("name")},
                    {"email", Settings::getString("user")}});
  client().setExtra("link", std::string(VELKOR_PLAYER_LINK_HOST) + "/s/" + playerId);
  if (!crashLoop.empty())
    client().setTag("crash_loop", crashLoop);
  g_initialised.store(true);
}

bool SentryReporter::initialised() {
  return g_initialised.load();
}

void SentryReporter::close() {
  // Stored before the lock is requested, so a deferral thread that takes the mutex first after
  // this point already sees it. The lock then makes this call wait for an init() in progress.
  g_closed.store(true);
  std::lock_guard<std::mutex> lock(initMutex());
  if (!g_initialised.load())
    return;
  LOG(INFO) << "[SentryReporter] closing sentry";
  client().close();
}

void SentryReporter::setTags(const std::map<std::string, std::string>& tags) {
  if (!g_initialised.load())
    return;
  for (const auto& [key, value] : tags) {
    if (!key.empty() && !value.empty())
      client().setTag("custom." + key, value);
  }
}

void SentryReporter::captureMessage(const std::string& logger,
                                    const std::string& message,
                                    const std::string& fingerprint,
                                    const std::map<std::string, std::string>& extras) {
  if (!g_initialised.load())
    return;
  platform::CrashClient::Message event;
  event.level = platform::CrashClient::Level::Info;
  event.logger = logger;
  event.message = message;
  if (!fingerprint.empty())
    event.fingerprint = {fingerprint};
  event.extra = extras;
  client().captureMessage(event);
}
