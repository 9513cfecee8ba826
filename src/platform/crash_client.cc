// The crash-report client: scope, envelopes, sessions and the database of runs.
#include "platform/crash_client.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/crash_handler.h"
#include "platform/crash_stack.h"
#include "platform/crash_transport.h"

namespace platform {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The time close() gives the transport's flush. The shutdown after it gets no further time.
constexpr auto kCloseTimeout = std::chrono::milliseconds(2000);

// Gives two digits per byte, so randomHex(16) is 32 characters long. The one random_device is
// shared by all threads, and the standard does not promise that concurrent calls on it are safe,
// hence the lock.
std::string randomHex(size_t bytes) {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard<std::mutex> lock(mutex);
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    // Two digits and the terminating zero; the 0xff mask below keeps the number to two digits.
    char b[3];
    snprintf(b, sizeof(b), "%02x", static_cast<unsigned>(device() & 0xff));
    out += b;
  }
  return out;
}

// A version-4 UUID in the dashed form sessions use.
std::string uuid() {
  std::string h = randomHex(16);
  // Digit 12 holds the UUID version.
  h[12] = '4';
  // Digit 16 holds the variant, which must be 8, 9, a or b. The two low bits of the random digit
  // choose among them: 'e' is 14, 14 & 3 is 2, which gives 'a'.
  h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

// Formats in UTC, to match the closing Z, and cuts to whole milliseconds: 1500 ms after the epoch
// gives 1970-01-01T00:00:01.500Z.
std::string isoTime(std::chrono::system_clock::time_point t) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buf[40];
  strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &utc);
  char out[48];
  snprintf(out, sizeof(out), "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

std::string isoSeconds(int64_t seconds) {
  return isoTime(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A file that is missing or cannot be opened reads as an empty string, which parseJson turns into
// an empty object. Callers thus need no separate check for it.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A reader finds either the old content or the new one, not a half-written file, because the data
// goes to a neighbour file that is then renamed over `path`. On failure the old file stays as it
// was.
bool writeFileAtomically(const fs::path& path, const std::string& data) {
  const fs::path tmp = path.string() + ".tmp";
  {
    // The inner block ends the stream's life, so the data is flushed and the file closed before
    // the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out.good())
      return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

// The result is an object whatever the text holds, so callers may use contains() and value() on it
// directly. Broken text, empty text and a valid non-object such as [1] all become {}. The false
// turns parse exceptions off; a failed parse gives a discarded value instead.
json parseJson(const std::string& text) {
  json value = json::parse(text, nullptr, false);
  return value.is_discarded() || !value.is_object() ? json::object() : value;
}

const char* levelName(CrashClient::Level level) {
  switch (level) {
    case CrashClient::Level::Debug:
      return "debug";
    case CrashClient::Level::Info:
      return "info";
    case CrashClient::Level::Warning:
      return "warning";
    case CrashClient::Level::Error:
      return "error";
    case CrashClient::Level::Fatal:
      return "fatal";
  }
  // Reached only by a value outside the enumerators.
  return "info";
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
  }
  return "UNKNOWN";
}

const char* signalText(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "Segfault";
    case SIGABRT:
      return "Abort";
    case SIGBUS:
      return "Bus error";
    case SIGILL:
      return "Illegal instruction";
    case SIGFPE:
      return "Floating point exception";
  }
  return "Fatal signal";
}

std::string hexText(uint64_t v) {
  char buf[24];
  snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

json sdkInfo() {
  return {{"name", CrashClient::kClientName}, {"version", CrashClient::kClientVersion}};
}

// The scope's fields laid onto an event that may already have some of them.
void applyScope(const json& scope, json& event) {
  // These two and the user replace what the event has, while in the maps further down the event's
  // own entries win. An empty string counts as not set.
  for (const char* key : {"release", "environment"}) {
    if (scope.contains(key) && !scope[key].get<std::string>().empty())
      event[key] = scope[key];
  }
  if (scope.contains("user") && !scope["user"].empty())
    event["user"] = scope["user"];
  for (const char* key : {"tags", "extra", "contexts"}) {
    // `scope` is const, and operator[] on a const json requires the key to exist, so contains()
    // must be asked first.
    if (!scope.contains(key) || scope[key].empty())
      continue;
    // Creates a null member when the event has none, which the next step turns into an object.
    json& target = event[key];
    if (!target.is_object())
      target = json::object();
    for (const auto& [k, v] : scope[key].items()) {
      // With {"a":"1"} in the event and {"a":"2","b":"3"} in the scope, the event ends up with
      // {"a":"1","b":"3"}.
      if (!target.contains(k))
        target[k] = v;
    }
  }
}

// Closes a file descriptor when the last holder lets go.
std::shared_ptr<int> holdFd(int fd) {
  // Shared rather than unique ownership, because the holder is captured in a std::function, which
  // must be copyable. A negative descriptor is accepted and not closed.
  return std::shared_ptr<int>(new int(fd), [](int* p) {
    if (*p >= 0)
      ::close(*p);
    delete p;
  });
}

}  // namespace

CrashClient::CrashClient() = default;

CrashClient::~CrashClient() {
  close();
}

// Takes no lock itself, since many callers already hold mutex_. The log function can therefore run
// with mutex_ held and must not call back into methods that lock it.
void CrashClient::log(LogLevel level, const std::string& text) const {
  if (!options_.log || (level == LogLevel::Debug && !options_.debug))
    return;
  options_.log(level, text);
}

// Returns an empty string on success, else the reason. The checks up to the database path come
// before any member changes, so a call refused there leaves the client as it was.
std::string CrashClient::init(Options options) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_)
    return "already started";
  if (options.dsn.empty())
    return "the DSN is empty";
  auto dsn = CrashDsn::parse(options.dsn);
  if (!dsn)
    return "the DSN is not valid";
  if (options.databasePath.empty())
    return "no database path";
  options_ = std::move(options);
  dsn_ = *dsn;

  std::error_code ec;
  const fs::path runs = options_.databasePath / "runs";
  fs::create_directories(runs, ec);
  if (ec)
    return "cannot create " + runs.string() + ": " + ec.message();
  // The folder is locked under a hidden name and then moved into place, so that another
  // process scanning the runs never sees it unlocked.
  const std::string runName = std::to_string(getpid()) + "-" + randomHex(6);
  // sendPendingRuns skips names that begin with a dot. The random part of the name keeps runs
  // apart when the system reuses a process id.
  const fs::path building = runs / ("." + runName);
  runDir_ = runs / runName;
  fs::create_directories(building, ec);
  if (ec)
    return "cannot create " + building.string() + ": " + ec.message();
  // The lock belongs to the open file, not to its path, so it survives the rename. The kernel
  // drops it when the process ends in whatever way, which is how a later start tells a finished
  // run from a live one. O_CLOEXEC stops programs started by this process from keeping it held.
  lockFd_ = ::open((building / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  bool ready = lockFd_ >= 0 && flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
  if (ready) {
    fs::rename(building, runDir_, ec);
    ready = !ec;
  }
  if (!ready) {
    if (lockFd_ >= 0)
      ::close(lockFd_);
    lockFd_ = -1;
    fs::remove_all(building, ec);
    return "cannot prepare the run folder in " + runs.string();
  }

  struct utsname system = {};
  // The maps start as empty objects, not null, because the remove methods call erase() on them and
  // erase() throws on null.
  scope_ = {{"release", options_.release}, {"environment", options_.environment},
            {"user", json::object()},      {"tags", json::object()},
            {"extra", json::object()},     {"contexts", json::object()}};
  if (uname(&system) == 0) {
    scope_["contexts"]["os"] = {{"type", "os"},
                                {"name", system.sysname},
                                {"kernel_version", system.release},
                                {"version", system.version}};
    scope_["contexts"]["device"] = {{"type", "device"}, {"arch", system.machine}};
  }
  // Written before the crash handler goes in, so that a crash right after the start already finds
  // a scope on disk.
  saveScopeLocked();

  // Must exist before the session start below, as sendEnvelope uses it without a check.
  transport_ = std::make_unique<CrashTransport>(
      dsn_.envelopeUrl(), dsn_.authHeader(std::string(kClientName) + "/" + kClientVersion));
  log(LogLevel::Debug, "sending to " + dsn_.redacted() + " through " + dsn_.envelopeUrl());

  if (options_.autoSessionTracking) {
    session_ = {{"sid", uuid()}, {"started", nowSeconds()}, {"errors", 0}};
    // A later start reads this file to end the session if this run does not reach close().
    saveSessionLocked();
    sendEnvelope(
        envelope("", {{"session", sessionUpdate(session_, "ok", nowSeconds(), true).dump()}}),
        "session start");
  } else {
    // Null tells close() that there is no session to end, also when an earlier init() had one.
    session_ = json();
  }

  // A failure here is only logged: messages and sessions work without the handler.
  const std::string handlerError = CrashHandler::install(runDir_ / "crash");
  if (!handlerError.empty())
    log(LogLevel::Error, "crash handler not installed: " + handlerError);
  started_ = true;
  // Needs runDir_ and transport_ set, and runs with mutex_ still held.
  sendPendingRuns();
  return "";
}

// Does nothing when not started, so a second call, or the destructor after an explicit close, is
// harmless. The work is split in three: the state changes under the lock, the waiting without it,
// and the folder's removal under it again.
void CrashClient::close() {
  std::unique_ptr<CrashTransport> transport;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_)
      return;
    // From here on setters and captures return without effect.
    started_ = false;
    CrashHandler::uninstall();
    if (!session_.is_null()) {
      // Has to be sent before transport_ is moved away, since sendEnvelope goes through that
      // member.
      sendEnvelope(envelope("", {{"session",
                                  sessionUpdate(session_, "exited", nowSeconds(), false).dump()}}),
                   "session end");
    }
    transport = std::move(transport_);
  }
  // Outside the lock: the sending thread's completions may log through the client.
  if (transport && !transport->flush(kCloseTimeout))
    log(LogLevel::Warning, "not everything was sent before closing");
  if (transport)
    transport->shutdown(std::chrono::milliseconds(0));
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  // The folder goes while its lock is still held; released first, it could be taken by another
  // starting process for a run that ended badly. With the folder gone, the next start has nothing
  // to report for this run.
  fs::remove_all(runDir_, ec);
  if (lockFd_ >= 0)
    ::close(lockFd_);
  lockFd_ = -1;
}

bool CrashClient::isStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

// Replaces the whole user. An empty map clears it, because applyScope skips an empty user. Like
// all the setters, it has no effect before init() or after close().
void CrashClient::setUser(const std::map<std::string, std::string>& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_)
    return;
  scope_["user"] = json(user);
  saveScopeLocked();
}

void CrashClient::setTag(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_)
    return;
  scope_["tags"][key] = value;
  // Saved at every change, because the report of a crash is built by a later start, which knows
  // the scope only from this file.
  saveScopeLocked();
}

void CrashClient::removeTag(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_)
    return;
  scope_["tags"].erase(key);
  saveScopeLocked();
}

void CrashClient::setExtra(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_)
    return;
  // A message's own extra with the same key takes precedence in that message's event.
  scope_["extra"][key] = value;
  saveScopeLocked();
}

void CrashClient::removeExtra(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_)
    return;
  scope_["extra"].erase(key);
  saveScopeLocked();
}

// Replaces a context of the same name as a whole, including the "os" and "device" ones that init()
// fills in.
void CrashClient::setContext(const std::string& name,
                             const std::map<std::string, std::string>& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_)
    return;
  scope_["contexts"][name] = json(values);
  saveScopeLocked();
}

void CrashClient::removeContext(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_)
    return;
  scope_["contexts"].erase(name);
  saveScopeLocked();
}

// Returns the event's id, or an empty string when the client is not started. An id does not mean
// that the event was delivered; that result goes to the completion in sendEnvelope.
std::string CrashClient::captureMessage(const Message& message) {
  bool symbolize;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_)
      return "";
    symbolize = options_.symbolizeStacktraces;
  }
  // Taken outside the lock, starting in the caller.
  json frames;
  // A message with a fingerprint carries that instead of a stack, so no stack is taken for it.
  if (message.fingerprint.empty())
    frames = CrashStack::current(1, symbolize);
  std::lock_guard<std::mutex> lock(mutex_);
  // Asked again because close() may have run while the lock was released, and transport_ would
  // then be null.
  if (!started_)
    return "";
  std::string id = randomHex(16);
  json event = {
      {"event_id", id},           {"timestamp", isoTime(std::chrono::system_clock::now())},
      {"platform", "native"},     {"level", levelName(message.level)},
      {"logger", message.logger}, {"message", {{"formatted", message.message}}},
      {"sdk", sdkInfo()}};
  if (!message.fingerprint.empty()) {
    event["fingerprint"] = message.fingerprint;
  } else {
    event["threads"] = {{"values", json::array({{{"id", gettid()},
                                                 {"current", true},
                                                 {"crashed", false},
                                                 {"stacktrace", {{"frames", frames}}}}})}};
  }
  if (!message.extra.empty())
    event["extra"] = json(message.extra);
  // Comes after the message's extras are in place, so that they win over the scope's.
  applyScope(scope_, event);
  sendEnvelope(envelope(id, {{"event", event.dump()}}), "event " + id);
  return id;
}

// Returns true when there is no transport, as nothing can be waiting then. The wait itself runs
// without mutex_, so other threads can go on setting and capturing.
bool CrashClient::flush(std::chrono::milliseconds timeout) {
  CrashTransport* transport;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    transport = transport_.get();
    if (!transport)
      return true;
  }
  return transport->flush(timeout);
}

// The caller holds mutex_ and runDir_ exists. A failed write is logged and leaves the previous
// file in use.
void CrashClient::saveScopeLocked() {
  if (!writeFileAtomically(runDir_ / "scope.json", scope_.dump()))
    log(LogLevel::Warning, "cannot save the scope in " + runDir_.string());
}

void CrashClient::saveSessionLocked() {
  if (!writeFileAtomically(runDir_ / "session.json", session_.dump()))
    log(LogLevel::Warning, "cannot save the session in " + runDir_.string());
}

// Serves both this run's session and one read from an earlier run's folder. The live session has
// no release or environment of its own and gets those of options_; sendPendingRuns adds the
// earlier run's values first. `init` is true only for a session's first update, which has no
// duration.
json CrashClient::sessionUpdate(const json& session,
                                const std::string& status,
                                int64_t endSeconds,
                                bool init) const {
  // Without a stored start the end stands in for it, which makes the duration 0.
  const int64_t started = session.value("started", endSeconds);
  json update = {{"sid", session.value("sid", "")},
                 {"init", init},
                 {"started", isoSeconds(started)},
                 {"timestamp", isoSeconds(endSeconds)},
                 {"status", status},
                 {"errors", session.value("errors", 0)},
                 {"attrs",
                  {{"release", session.value("release", options_.release)},
                   {"environment", session.value("environment", options_.environment)}}}};
  // A start at 100 and an end at 130 give 30; an end at 90, after the clock was set back, gives 0
  // instead of -10.
  if (!init)
    update["duration"] = static_cast<double>(std::max<int64_t>(0, endSeconds - started));
  return update;
}

std::string CrashClient::envelope(
    const std::string& eventId,
    const std::vector<std::pair<std::string, std::string>>& items) const {
  json header = {{"dsn", dsn_.text()},
                 {"sent_at", isoTime(std::chrono::system_clock::now())},
                 {"sdk", sdkInfo()}};
  // An envelope that holds just a session has no event id.
  if (!eventId.empty())
    header["event_id"] = eventId;
  std::string out = header.dump() + "\n";
  for (const auto& [type, payload] : items) {
    // The length counts the payload's bytes without the newline added after it: {"a":1} has length
    // 7. dump() without an indent gives a single line, so each header stays on its own line.
    out += json({{"type", type}, {"length", payload.size()}}).dump() + "\n";
    out += payload + "\n";
  }
  return out;
}

// Called with mutex_ held and transport_ set.
void CrashClient::sendEnvelope(std::string body,
                               const std::string& what,
                               std::function<void(bool)> done) {
  // The completion gets copies instead of `this`, so it reads no client state and needs no lock on
  // whichever thread it runs.
  LogFunction logFn = options_.log;
  const bool debug = options_.debug;
  transport_->send(std::move(body),
                   [logFn, debug, what, done = std::move(done)](const CrashTransport::Result& r) {
                     // Failures are logged whatever the debug setting, deliveries only with it.
                     if (logFn) {
                       if (r.delivered && debug)
                         logFn(LogLevel::Debug, "delivered " + what);
                       else if (!r.delivered)
                         logFn(LogLevel::Warning, "could not deliver " + what + ": " + r.error);
                     }
                     // Session starts, session ends and messages pass no `done`, and calling an
                     // empty std::function throws.
                     if (done)
                       done(r.delivered);
                   });
}

// Looks for run folders whose process has ended, sends what they hold as one envelope per run, and
// deletes each once its envelope is delivered.
void CrashClient::sendPendingRuns() {
  std::error_code ec;
  for (fs::directory_iterator it(options_.databasePath / "runs", ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path dir = it->path();
    if (dir == runDir_ || !it->is_directory() || dir.filename().string().rfind('.', 0) == 0)
      continue;
    // Opened without O_CREAT: a folder with no lock file gives -1 and is handled as a finished
    // run.
    int fd = ::open((dir / "lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);  // its process still runs
      continue;
    }
    // Holds the lock until the completion is gone, so another process starting meanwhile skips
    // this folder and the run is not sent twice.
    auto held = holdFd(fd);
    json scope = parseJson(readFile(dir / "scope.json"));
    json session = parseJson(readFile(dir / "session.json"));
    CrashRecordData record;
    // A crash file that is absent or does not parse counts as no crash; the session, if any, then
    // ends as "abnormal".
    const bool crashed = fs::exists(dir / "crash") && record.parse(readFile(dir / "crash"));

    std::vector<std::pair<std::string, std::string>> items;
    std::string eventId;
    if (crashed) {
      eventId = randomHex(16);
      // Only the first frameCount entries are filled. The maps come from the record too, because
      // the addresses belong to the ended process, not to this one.
      json frames = CrashStack::fromRecord(
          std::vector<uint64_t>(record.frames.begin(), record.frames.begin() + record.frameCount),
          record.pc, record.maps, options_.symbolizeStacktraces);
      json event = {{"event_id", eventId},
                    {"timestamp", isoSeconds(record.time)},
                    {"platform", "native"},
                    {"level", "fatal"},
                    {"sdk", sdkInfo()},
                    {"exception",
                     {{"values", json::array({{{"type", signalName(record.signal)},
                                               {"value", std::string(signalText(record.signal)) +
                                                             " at " + hexText(record.address)},
                                               {"thread_id", record.threadId},
                                               {"mechanism",
                                                {{"type", "signalhandler"},
                                                 {"handled", false},
                                                 {"synthetic", true},
                                                 {"meta",
                                                  {{"signal",
                                                    {{"number", record.signal},
                                                     {"code", record.code},
                                                     {"name", signalName(record.signal)}}}}}}},
                                               {"stacktrace", {{"frames", frames}}}}})}}}};
      // Uses the earlier run's scope, so the event shows the release and tags in force at the
      // crash.
      applyScope(scope, event);
      items.push_back({"event", event.dump()});
    }
    if (session.contains("sid")) {
      json s = session;
      s["release"] = scope.value("release", options_.release);
      s["environment"] = scope.value("environment", options_.environment);
      if (crashed)
        s["errors"] = s.value("errors", 0) + 1;
      // Without a crash record the end is unknown and the present time is used. A session started
      // at 1000 that crashed at 1060 lasts 60 seconds; with no record and this start at 5000 it
      // lasts 4000.
      const int64_t end = crashed ? record.time : nowSeconds();
      items.push_back(
          {"session", sessionUpdate(s, crashed ? "crashed" : "abnormal", end, false).dump()});
    }
    // Neither a crash nor a session, as after a run without session tracking that did not reach
    // close().
    if (items.empty()) {
      fs::remove_all(dir, ec);
      // The loop's condition tests `ec`, so an error left from this removal would end the scan
      // early.
      ec.clear();
      continue;
    }
    const std::string what =
        crashed ? "crash report " + eventId + " of an earlier run" : "session of an earlier run";
    log(LogLevel::Debug, "sending the " + what + " from " + dir.string());
    sendEnvelope(envelope(eventId, items), what, [dir, held](bool delivered) {
      // Kept for the next start when it could not be delivered.
      if (delivered) {
        std::error_code e;
        fs::remove_all(dir, e);
      }
    });
  }
}

}  // namespace platform
