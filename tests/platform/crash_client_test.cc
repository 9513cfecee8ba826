/*
 * Checks the crash-report client from two sides: inside this process for messages, sessions and
 * failed sends, and through the crash child for real crashes. A crash child leaves its record in a
 * run folder under the database folder, and a later child in "deliver" mode, given the same folder
 * and DSN, sends it. The database folder is therefore the state that links runs, and the crash has
 * to come before the delivery. Verdicts combine the child's wait status, the run folders left on
 * disk and the envelopes a local receiver collected; some tests also read a marker file, the log
 * or the record itself.
 */
#include "platform/crash_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/crash_handler.h"
#include "support/envelope_receiver.h"
#include "support/file_text.h"
#include "support/test_env.h"

// POSIX leaves this declaration to the program. runChild passes the environment on whole, while
// runChildWith builds an edited copy of it.
extern char** environ;

namespace {

using velkor::test::readFile;

namespace fs = std::filesystem;
using nlohmann::json;
using velkor::test::EnvelopeReceiver;
using velkor::test::ReceivedEnvelope;

// Collects the client's log lines for a test to search. The mutex lets the client log from one
// thread while the test reads on another.
struct LogLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The returned function captures `this`, so the object has to stay alive and in place for as
  // long as a client may still log through it.
  platform::CrashClient::LogFunction function() {
    return [this](platform::CrashClient::LogLevel, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(text);
    };
  }
  // Hands out a copy so that a caller can loop over the lines without holding the lock, while the
  // client goes on adding more.
  std::vector<std::string> copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

// Options shared by the tests in this process. Session tracking is not switched on here; tests
// that look at this process's own sessions set it themselves. Symbolizing is on because the stack
// test finds its frame by function name. A null `log` means no log function.
platform::CrashClient::Options options(const std::string& dsn, const fs::path& db, LogLines* log) {
  platform::CrashClient::Options o;
  o.dsn = dsn;
  o.databasePath = db;
  o.release = "test@1.0";
  o.environment = "release";
  o.debug = true;
  o.symbolizeStacktraces = true;
  o.log = log ? log->function() : nullptr;
  return o;
}

// Runs the crash child; returns the wait status (and its pid in `childPid`).
int runChild(const std::vector<std::string>& args, pid_t* childPid = nullptr) {
  // posix_spawn takes an array of writable char pointers that ends with a null pointer. The
  // pointers refer to the strings in `exe` and `copy`, so both must stay unchanged until the spawn
  // has returned.
  std::vector<char*> argv;
  std::string exe = VELKOR_CRASH_CHILD;
  argv.push_back(exe.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // A failed spawn returns -1 in place of a wait status. On Linux that value counts neither as a
  // normal exit nor as a death by signal, and its WEXITSTATUS is 255, so the callers' checks fail
  // instead of passing by accident.
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  if (childPid)
    *childPid = pid;
  int status = 0;
  // Waiting here reaps the child, so when the function returns the child has ended and a following
  // "deliver" run meets the folder of a finished process.
  waitpid(pid, &status, 0);
  return status;
}

// Runs the crash child with the environment of this process, less SSL_CERT_FILE, plus
// `extraEnv` ("NAME=value" each), its standard error going to `errFile`; returns the
// wait status.
int runChildWith(const std::vector<std::string>& args,
                 const std::vector<std::string>& extraEnv,
                 const fs::path& errFile) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // rfind with position 0 matches only at the start of the entry, so a variable that merely
    // contains this text is kept. Dropping the inherited setting lets each caller decide on trust,
    // and it avoids two entries of the same name once `extraEnv` is appended.
    if (std::string(*e).rfind("SSL_CERT_FILE=", 0) != 0)
      env.push_back(*e);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = VELKOR_CRASH_CHILD;
  std::vector<std::string> copy = args;
  std::vector<char*> argv{exe.data()};
  for (auto& a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 is opened in the child only, leaving this process's standard error as it is.
  // O_TRUNC makes the file hold the output of a single run even when its name is used again.
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Lists what is left under "runs". With the error code, a folder that cannot be opened yields an
// empty list instead of an exception, so an empty result covers both "no runs left" and "no such
// folder".
std::vector<fs::path> runFolders(const fs::path& db) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(db / "runs", ec))
    out.push_back(e.path());
  return out;
}

// C linkage keeps the name unmangled in the stack trace; the id comes back in `id`.
extern "C" __attribute__((noinline)) void velkorCaptureFromHere(platform::CrashClient& c,
                                                                const std::string& text,
                                                                std::string& id) {
  // No fingerprint is set, which is the case where the event carries a stack. The caller's `id` is
  // filled after captureMessage returns, so this function's frame is still on the stack during the
  // capture.
  platform::CrashClient::Message m;
  m.logger = "test-logger";
  m.message = text;
  id = c.captureMessage(m);
  asm volatile("");
}

TEST(CrashClientTest, MessageWithFingerprintCarriesScope) {
  EnvelopeReceiver receiver;
  LogLines log;
  platform::CrashClient client;
  const fs::path db = velkor::test::makeTempDir("db");
  ASSERT_EQ(client.init(options(receiver.dsn(), db, &log)), "");
  // "device" and "browser" are taken out of the scope before the capture; the checks below expect
  // "device" to be missing from the event while "os" is still there.
  client.removeContext("device");
  client.removeContext("browser");
  client.setUser({{"id", "p-1"}, {"name", ""}, {"email", "a@b.example"}});
  client.setTag("custom.zone", "west");
  // Set and removed again: the tags are later compared as a whole, so a leftover "gone" would fail
  // the test.
  client.setTag("gone", "x");
  client.removeTag("gone");
  client.setExtra("link", "https://host.example/s/p-1");

  platform::CrashClient::Message m;
  m.logger = "paint-stall-watchdog";
  m.message = "player paint stalled";
  m.fingerprint = {"gpu-paint-stall"};
  m.extra = {{"stall_ms", "7000"}};
  const std::string id = client.captureMessage(m);
  // 32 characters is a 16-byte id written in hex without dashes.
  ASSERT_EQ(id.size(), 32u);

  json event =
      receiver.waitForItem("event", [&](const json& e) { return e.value("event_id", "") == id; });
  ASSERT_FALSE(event.is_null());
  EXPECT_EQ(event["level"], "info");
  EXPECT_EQ(event["logger"], "paint-stall-watchdog");
  EXPECT_EQ(event["message"]["formatted"], "player paint stalled");
  EXPECT_EQ(event["fingerprint"], json::array({"gpu-paint-stall"}));
  EXPECT_FALSE(event.contains("threads"));
  // The message's own extra and the one set on the client are merged: "stall_ms" comes from the
  // message, "link" from setExtra.
  EXPECT_EQ(event["extra"], json({{"stall_ms", "7000"}, {"link", "https://host.example/s/p-1"}}));
  EXPECT_EQ(event["tags"], json({{"custom.zone", "west"}}));
  // The empty name must arrive as an empty string, not be left out.
  EXPECT_EQ(event["user"], json({{"id", "p-1"}, {"name", ""}, {"email", "a@b.example"}}));
  EXPECT_EQ(event["release"], "test@1.0");
  EXPECT_EQ(event["environment"], "release");
  EXPECT_TRUE(event["contexts"].contains("os"));
  EXPECT_FALSE(event["contexts"].contains("device"));

  // `env` points into `all`, so this local list has to live until the last check on the envelope.
  auto all = receiver.received();
  const ReceivedEnvelope* env = nullptr;
  for (const auto& e : all)
    if (e.item("event"))
      env = &e;
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->method, "POST");
  EXPECT_EQ(env->path, "/api/42/envelope/");
  EXPECT_EQ(env->headers.at("content-type"), "application/x-sentry-envelope");
  EXPECT_EQ(env->headers.at("x-sentry-auth"),
            "Sentry sentry_version=7, sentry_key=0123456789abcdef0123456789abcdef, "
            "sentry_client=velkor-crash-client/1.0.0");
  EXPECT_EQ(env->header["event_id"], id);
  EXPECT_EQ(env->header["dsn"], receiver.dsn());
  EXPECT_EQ(env->item("event")->header["length"], env->item("event")->payload.size());

  client.close();
  // The key belongs in the authentication header checked above, but no log line may show it, even
  // with debug output on.
  for (const auto& line : log.copy())
    EXPECT_EQ(line.find("0123456789abcdef0123456789abcdef"), std::string::npos) << line;
  // A client that was closed normally leaves no run folder behind.
  EXPECT_TRUE(runFolders(db).empty());
}

TEST(CrashClientTest, MessageWithoutFingerprintCarriesTheStack) {
  EnvelopeReceiver receiver;
  platform::CrashClient client;
  ASSERT_EQ(client.init(options(receiver.dsn(), velkor::test::makeTempDir("db"), nullptr)), "");
  std::string id;
  velkorCaptureFromHere(client, "with stack", id);
  json event =
      receiver.waitForItem("event", [&](const json& e) { return e.value("event_id", "") == id; });
  ASSERT_FALSE(event.is_null());
  EXPECT_FALSE(event.contains("fingerprint"));
  const json& frames = event["threads"]["values"][0]["stacktrace"]["frames"];
  ASSERT_GE(frames.size(), 2u);
  // Outermost first: the caller of captureMessage is the last frame.
  EXPECT_EQ(frames.back().value("function", ""), "velkorCaptureFromHere");
  // Each address must be text that begins with "0x".
  for (const auto& f : frames)
    EXPECT_EQ(f["instruction_addr"].get<std::string>().rfind("0x", 0), 0u);
}

TEST(CrashClientTest, SessionStartsAndExits) {
  EnvelopeReceiver receiver;
  platform::CrashClient client;
  auto o = options(receiver.dsn(), velkor::test::makeTempDir("db"), nullptr);
  o.autoSessionTracking = true;
  ASSERT_EQ(client.init(o), "");
  client.close();
  // Read straight after close() without waiting, so the test also requires close() to have sent
  // both session envelopes before it returns. Their order matters too: index 0 is the start, index
  // 1 the end.
  auto all = receiver.received();
  ASSERT_EQ(all.size(), 2u);
  json start = all[0].item("session")->json();
  json end = all[1].item("session")->json();
  EXPECT_EQ(start["status"], "ok");
  EXPECT_EQ(start["init"], true);
  EXPECT_EQ(end["status"], "exited");
  EXPECT_EQ(end["init"], false);
  // The shared id ties the two updates to one session; only the first has `init` true.
  EXPECT_EQ(start["sid"], end["sid"]);
  EXPECT_EQ(end["attrs"]["release"], "test@1.0");
}

TEST(CrashClientTest, RefusesBadOptionsAndReportsFailedSends) {
  platform::CrashClient client;
  const fs::path db = velkor::test::makeTempDir("db");
  EXPECT_EQ(client.init(options("", db, nullptr)), "the DSN is empty");
  // This URL has a host and a project number but no key in front of the host, so it is refused.
  // Both refusals leave the client unstarted, and the same object is initialised successfully
  // further down.
  EXPECT_EQ(client.init(options("https://host.example/1", db, nullptr)), "the DSN is not valid");
  EXPECT_FALSE(client.isStarted());
  EXPECT_EQ(client.captureMessage({}), "");

  // A service that refuses, then one that is not there: reported, never fatal.
  LogLines log;
  {
    EnvelopeReceiver receiver;
    receiver.setStatus(500);
    ASSERT_EQ(client.init(options(receiver.dsn(), db, &log)), "");
    platform::CrashClient::Message m;
    m.message = "refused";
    m.fingerprint = {"f"};
    const std::string id = client.captureMessage(m);
    // flush returns true although the service answers 500: its result says that the pending work
    // was dealt with in time, not that the event was accepted. The refusal shows only in the log.
    ASSERT_TRUE(client.flush(std::chrono::seconds(10)));
    bool seen = false;
    for (const auto& line : log.copy())
      seen |= line == "could not deliver event " + id + ": HTTP 500 Error";
    EXPECT_TRUE(seen);
    client.close();
  }
  std::string deadDsn;
  {
    // Started only to obtain a well-formed DSN; once the receiver is destroyed, a connection to
    // that port finds no listener.
    EnvelopeReceiver gone;
    deadDsn = gone.dsn();
  }  // its port is closed now
  ASSERT_EQ(client.init(options(deadDsn, db, &log)), "");
  platform::CrashClient::Message m;
  m.message = "nobody listens";
  m.fingerprint = {"f"};
  const std::string id = client.captureMessage(m);
  ASSERT_TRUE(client.flush(std::chrono::seconds(10)));
  bool seen = false;
  // Only the start of the line is compared, because the text of a connection error is not fixed as
  // the HTTP 500 answer above is. The event id keeps lines from the earlier send from matching.
  for (const auto& line : log.copy())
    seen |= line.rfind("could not deliver event " + id + ": ", 0) == 0;
  EXPECT_TRUE(seen);
  client.close();
}

// One way for the child to crash and what its report must say. "abort" and "fpe" name no innermost
// function because they die inside abort() and raise(), where the top frame belongs to the C
// library.
struct CrashCase {
  const char* mode;
  int signal;
  const char* type;
  const char* innermostFunction;  // nullptr: not checked
  bool otherThread = false;       // crashed on a thread other than the main one
};

TEST(CrashClientTest, CrashIsWrittenAndDeliveredByTheNextStart) {
  // In the overflow cases the ordinary stack is used up, so a handler can run only on an alternate
  // signal stack. Such a stack belongs to a single thread, which is why overflow on a second
  // thread is a case of its own.
  const CrashCase cases[] = {
      {"segv", SIGSEGV, "SIGSEGV", "velkorCrashSegv"},
      {"abort", SIGABRT, "SIGABRT", nullptr},
      {"fpe", SIGFPE, "SIGFPE", nullptr},
      {"overflow", SIGSEGV, "SIGSEGV", "velkorOverflowStack"},
      {"thread-overflow", SIGSEGV, "SIGSEGV", "velkorOverflowStack", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    EnvelopeReceiver receiver;
    const fs::path db = velkor::test::makeTempDir(std::string("db-") + c.mode);
    pid_t childPid = 0;
    const int status = runChild({c.mode, receiver.dsn(), db.string()}, &childPid);
    // The child must still die of the original signal after its record is written, so that whoever
    // waits for it sees the true cause.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    auto runs = runFolders(db);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(fs::exists(runs[0] / "crash"));
    // Only the session start reached the service before the crash.
    ASSERT_EQ(receiver.received().size(), 1u);

    ASSERT_EQ(WEXITSTATUS(runChild({"deliver", receiver.dsn(), db.string()})), 0);
    json event = receiver.waitForItem(
        "event", [](const json& e) { return e.value("level", "") == "fatal"; });
    ASSERT_FALSE(event.is_null());
    const json& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], c.type);
    EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], c.signal);
    EXPECT_EQ(exception["mechanism"]["handled"], false);
    // The crashed thread: the main thread's id is the process id.
    if (c.otherThread)
      EXPECT_NE(exception["thread_id"], childPid);
    else
      EXPECT_EQ(exception["thread_id"], childPid);
    EXPECT_EQ(event["release"], "crash-child@1.2.3");
    EXPECT_EQ(event["tags"]["custom.site"], "north");
    EXPECT_EQ(event["user"]["id"], "player-7");
    EXPECT_EQ(event["extra"]["link"], "https://players.example/s/player-7");
    const json& frames = exception["stacktrace"]["frames"];
    ASSERT_FALSE(frames.empty());
    bool inChild = false;
    // At least one frame must be attributed to the child's own executable, which shows that
    // addresses were matched to modules.
    for (const auto& f : frames)
      inChild |= f.value("package", "") == VELKOR_CRASH_CHILD;
    EXPECT_TRUE(inChild);
    if (c.innermostFunction) {
      EXPECT_EQ(frames.back().value("function", ""), c.innermostFunction);
    }
    // Finding both abort and its caller shows that the stack walk got through the C library's
    // frames and back into the program.
    if (c.signal == SIGABRT) {
      bool sawAbort = false, sawCaller = false;
      for (const auto& f : frames) {
        sawAbort |= f.value("function", "") == "abort";
        sawCaller |= f.value("function", "") == "velkorCrashAbort";
      }
      EXPECT_TRUE(sawAbort) << frames.dump(1);
      EXPECT_TRUE(sawCaller);
    }
    json crashedSession = receiver.waitForItem(
        "session", [](const json& s) { return s.value("status", "") == "crashed"; });
    EXPECT_FALSE(crashedSession.is_null());
    // Delivered, so deleted; the deliverer removed its own run folder at close.
    EXPECT_TRUE(runFolders(db).empty());
  }
}

TEST(CrashClientTest, CrashReportsTravelOverHttpsToAServiceWhoseCertificateIsTrusted) {
  const fs::path dir = velkor::test::makeTempDir("https");
  // A self-signed certificate is its own authority, so naming its file in SSL_CERT_FILE is enough
  // for the client to trust this receiver.
  const auto identity = velkor::test::TlsIdentity::makeSelfSigned(dir.string());
  EnvelopeReceiver receiver(identity);
  ASSERT_EQ(receiver.dsn().rfind("https://", 0), 0u);
  const fs::path db = dir / "db";
  const std::string trusted = "SSL_CERT_FILE=" + identity.certificateFile;

  const int status =
      runChildWith({"segv", receiver.dsn(), db.string()}, {trusted}, dir / "crash.err");
  ASSERT_TRUE(WIFSIGNALED(status)) << readFile(dir / "crash.err");
  // The session start went over TLS before the crash.
  ASSERT_EQ(receiver.received().size(), 1u) << readFile(dir / "crash.err");
  ASSERT_NE(receiver.received()[0].item("session"), nullptr);

  // Without trust in the receiver's certificate nothing is sent, and the report stays.
  struct Untrusted {
    const char* name;
    std::vector<std::string> env;
    const char* why;  // in the client's log line
  } untrusted[] = {
      {"system-authorities", {}, "could not deliver crash report "},
      {"missing-ca-file",
       {"SSL_CERT_FILE=" + (dir / "no-such.pem").string()},
       "cannot read SSL_CERT_FILE "},
  };
  // These attempts have to come before the trusted one, since a successful delivery deletes the
  // record they all share. The first case has no SSL_CERT_FILE at all, because runChildWith strips
  // the inherited one.
  for (const auto& u : untrusted) {
    SCOPED_TRACE(u.name);
    const fs::path err = dir / (std::string(u.name) + ".err");
    // The child exits with 0 even though nothing was delivered. The single envelope counted below
    // is still the session start of the crashed run.
    ASSERT_EQ(WEXITSTATUS(runChildWith({"deliver", receiver.dsn(), db.string()}, u.env, err)), 0);
    EXPECT_NE(readFile(err).find(u.why), std::string::npos) << readFile(err);
    EXPECT_EQ(receiver.received().size(), 1u);
    auto runs = runFolders(db);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(fs::exists(runs[0] / "crash"));
  }

  const fs::path err = dir / "deliver.err";
  ASSERT_EQ(WEXITSTATUS(runChildWith({"deliver", receiver.dsn(), db.string()}, {trusted}, err)), 0);
  json event =
      receiver.waitForItem("event", [](const json& e) { return e.value("level", "") == "fatal"; });
  ASSERT_FALSE(event.is_null()) << readFile(err);
  EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGSEGV");
  EXPECT_NE(readFile(err).find("delivered crash report "), std::string::npos) << readFile(err);
  EXPECT_TRUE(runFolders(db).empty());
}

TEST(CrashClientTest, UndeliveredCrashStaysForTheStartAfter) {
  EnvelopeReceiver receiver;
  const fs::path db = velkor::test::makeTempDir("db");
  ASSERT_TRUE(WIFSIGNALED(runChild({"segv", receiver.dsn(), db.string()})));
  receiver.setStatus(503);
  ASSERT_EQ(WEXITSTATUS(runChild({"deliver", receiver.dsn(), db.string()})), 0);
  // The delivering child removed its own folder at close, so the one that remains is the crashed
  // run's, kept for another try.
  ASSERT_EQ(runFolders(db).size(), 1u);
  receiver.setStatus(200);
  ASSERT_EQ(WEXITSTATUS(runChild({"deliver", receiver.dsn(), db.string()})), 0);
  // The receiver also keeps envelopes it answers with an error, so the 503 attempt and the 200
  // attempt each add one fatal event.
  int fatal = 0;
  for (const auto& e : receiver.received())
    if (e.item("event") && e.item("event")->json().value("level", "") == "fatal")
      ++fatal;
  EXPECT_EQ(fatal, 2);  // refused once, delivered once
  EXPECT_TRUE(runFolders(db).empty());
}

TEST(CrashClientTest, ARunningProcessesFolderIsLeftAlone) {
  EnvelopeReceiver receiver;
  const fs::path db = velkor::test::makeTempDir("db");
  platform::CrashClient client;
  auto o = options(receiver.dsn(), db, nullptr);
  o.autoSessionTracking = true;
  ASSERT_EQ(client.init(o), "");
  ASSERT_EQ(WEXITSTATUS(runChild({"deliver", receiver.dsn(), db.string()})), 0);
  // The child saw this process's run folder locked and sent nothing for it.
  for (const auto& e : receiver.received())
    if (const auto* s = e.item("session")) {
      // The child may send sessions of its own, so session items as such are fine; what must not
      // appear is this live run reported as ended abnormally.
      EXPECT_NE(s->json().value("status", ""), "abnormal");
    }
  // The folder left is this process's; the child's went when it closed.
  EXPECT_EQ(runFolders(db).size(), 1u);
  client.close();
}

TEST(CrashClientTest, ChainsToTheHandlerInstalledBefore) {
  struct Case {
    const char* mode;
    int signal;
    const char* marker;
  } cases[] = {
      {"chain-segv", SIGSEGV, "earlier-handler SIGSEGV\n"},
      {"chain-abort", SIGABRT, "earlier-handler SIGABRT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    EnvelopeReceiver receiver;
    const fs::path dir = velkor::test::makeTempDir(c.mode);
    const fs::path db = dir / "db";
    const fs::path marker = dir / "marker";
    const int status = runChild({c.mode, receiver.dsn(), db.string(), marker.string()});
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signal);
    // The earlier handler appends a line on each call, so an exact match also shows that it ran
    // just once. It then restores the default action, and the signal still ends the child.
    EXPECT_EQ(readFile(marker), c.marker);
    auto runs = runFolders(db);
    ASSERT_EQ(runs.size(), 1u);
    // Parses the record directly from disk, with no delivering run in between, so this checks the
    // file the crashing process wrote.
    platform::CrashRecordData record;
    ASSERT_TRUE(record.parse(readFile(runs[0] / "crash")));
    EXPECT_EQ(record.signal, c.signal);
    EXPECT_GT(record.frameCount, 2u);
    EXPECT_NE(record.maps.find(VELKOR_CRASH_CHILD), std::string::npos);
  }
}

TEST(CrashClientTest, AFaultTheEarlierHandlerRepairsIsNoCrash) {
  EnvelopeReceiver receiver;
  const fs::path dir = velkor::test::makeTempDir("repair");
  const fs::path db = dir / "db";
  const int status = runChild({"repair", receiver.dsn(), db.string(), (dir / "marker").string()});
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // The child retries the faulting write after the repair and returns 4 if the value is not there,
  // so 0 means the write really took effect.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(dir / "marker"), "repaired\n");
  EXPECT_TRUE(runFolders(db).empty());
  for (const auto& e : receiver.received())
    EXPECT_EQ(e.item("event"), nullptr);
}

TEST(CrashClientTest, WorksWithJavaScriptCoresHandlers) {
  struct Case {
    const char* mode;
    bool crashes;
  } cases[] = {
      {"jsc-kill", false},      // JavaScriptCore first; it drops a sent SIGSEGV
      {"jsc-segv", true},       // JavaScriptCore first, then a real fault
      {"jsc-late-segv", true},  // JavaScriptCore installed after the crash handler
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    EnvelopeReceiver receiver;
    const fs::path dir = velkor::test::makeTempDir(c.mode);
    const fs::path db = dir / "db";
    const int status = runChild({c.mode, receiver.dsn(), db.string(), (dir / "marker").string()});
    if (!c.crashes) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
      // No crash record, and later crashes are still caught.
      EXPECT_EQ(readFile(dir / "marker"), "survived\nstill caught\n");
      EXPECT_TRUE(runFolders(db).empty());
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    // The child would note a failed script evaluation here, so an empty marker means
    // JavaScriptCore did start.
    EXPECT_EQ(readFile(dir / "marker"), "");
    ASSERT_EQ(WEXITSTATUS(runChild({"deliver", receiver.dsn(), db.string()})), 0);
    json event = receiver.waitForItem(
        "event", [](const json& e) { return e.value("level", "") == "fatal"; });
    ASSERT_FALSE(event.is_null());
    EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_EQ(event["exception"]["values"][0]["stacktrace"]["frames"].back().value("function", ""),
              "velkorCrashSegv");
  }
}

TEST(CrashHandlerTest, UninstallPutsBackThePreviousHandlers) {
  // A plain handler without SA_SIGINFO, so that this flag alone tells below whether the crash
  // handler has taken over SIGBUS.
  struct sigaction mine = {};
  mine.sa_handler = [](int) {};
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGBUS, &mine, nullptr), 0);
  const fs::path dir = velkor::test::makeTempDir("handler");
  EXPECT_EQ(platform::CrashHandler::install(dir / "crash"), "");
  EXPECT_TRUE(platform::CrashHandler::isInstalled());
  struct sigaction now = {};
  sigaction(SIGBUS, nullptr, &now);
  EXPECT_TRUE(now.sa_flags & SA_SIGINFO);
  platform::CrashHandler::uninstall();
  sigaction(SIGBUS, nullptr, &now);
  EXPECT_EQ(now.sa_handler, mine.sa_handler);
  EXPECT_FALSE(platform::CrashHandler::isInstalled());
  // 5000 characters is beyond Linux's PATH_MAX of 4096. The refusal comes back as text, as with
  // the client's init.
  EXPECT_EQ(platform::CrashHandler::install(std::string(5000, 'x')),
            "crash record path is empty or too long");
  // Signal actions belong to the whole process, so the default is put back for the tests that run
  // after this one.
  signal(SIGBUS, SIG_DFL);
}

}  // namespace
