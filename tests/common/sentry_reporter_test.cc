// SentryReporter keeps process-wide state that is never reset, so each case runs as a
// scenario in a new process of this test program (the Scenario* tests, skipped in a
// normal run) and the parent checks its exit, its log and what reached a local receiver.
#include "common/sentry_reporter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "common/logger.h"
#include "common/path.h"
#include "common/settings.h"
#include "engine/cef_task.h"
#include "engine/thread_registry.h"
#include "support/envelope_receiver.h"
#include "support/file_text.h"
#include "support/test_env.h"

// Tests crash reporting from two sides: a SentryReporterTest case starts a copy of this program
// through runScenario, and the copy runs one Scenario test that drives SentryReporter for real.
// The copy asserts on its own log, and its verdict reaches the parent as an exit status, or as a
// signal when it is meant to crash. The parent then inspects the JSON that the copy sent to the
// EnvelopeReceiver whose DSN it was given. Two copies given the same folder share one crash
// database, so the second can deliver what the first left. Texts in a scenario and in its case
// must change together.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velkor::test::EnvelopeReceiver;

// Only the presence of this variable counts; runScenario sets it to 1 in the child.
const char* kScenarioVar = "VELKOR_SENTRY_SCENARIO";

// In a scenario process: share the data and config folders the parent chose.
bool enterScenario() {
  if (!getenv(kScenarioVar))
    return false;
  // SCENARIO_XDG_DATA_HOME=/tmp/s/data becomes XDG_DATA_HOME=/tmp/s/data here. This has to happen
  // before the scenario touches settings or paths, which is why enterScenario is the first call in
  // each scenario.
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    const std::string shared = std::string("SCENARIO_") + var;
    if (const char* value = getenv(shared.c_str()))
      setenv(var, value, 1);
  }
  return true;
}

// Searches the whole log history of the process for a substring, so a match says that the line was
// logged at some point, not when.
bool logHas(const std::string& text) {
  for (const auto& e : Logger::snapshot()) {
    if (e.text.find(text) != std::string::npos)
      return true;
  }
  return false;
}

bool waitForLog(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (logHas(text))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline catches a line that was logged during the final sleep.
  return logHas(text);
}

// Waits until a deferred start has set the client up ("crashpad handler:" is logged
// before that): a report sent earlier is dropped.
bool waitForInitialised(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!SentryReporter::initialised() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Reads the state again instead of returning a flag from the loop, so a client that came up
  // during the last sleep still counts.
  return SentryReporter::initialised();
}

// Stores what the parent later expects in the event: user id p-42, the name Lobby screen, an empty
// email, and the link /s/p-42 built from the id.
void setIdentity() {
  Settings::setString("signage-player-id", "p-42");
  Settings::setString("name", "Lobby screen");
  Settings::setString("user", "");
}

// Ends before the number of seconds, so its absence from the log rules out a delay of any length.
const std::string kDeferLine = "[SentryReporter] deferring sentry_init by ";

// `status` is the raw value from waitpid and needs the W* macros. If the spawn fails it stays -1,
// which on Linux is neither WIFEXITED nor WIFSIGNALED, so both kinds of case fail on it.
struct ScenarioRun {
  int status = -1;
  std::string output;
};

// Runs Scenario.`name` in a new process with `env` added (a null value unsets).
ScenarioRun runScenario(const std::string& name,
                        const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                        const fs::path& shared) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    // The DSN is dropped even when `env` does not name it, so a value set in the developer's shell
    // cannot reach a child. Matching up to the "=" leaves longer names with the same beginning
    // alone.
    bool replaced = v.rfind("VELKOR_SENTRY_DSN=", 0) == 0;
    for (const auto& [k, val] : env)
      replaced |= v.rfind(k + "=", 0) == 0;
    if (!replaced)
      vars.push_back(v);
  }
  // An empty string and a null value differ here: the first adds "NAME=", the second leaves the
  // variable absent.
  for (const auto& [k, val] : env) {
    if (val)
      vars.push_back(k + "=" + *val);
  }
  vars.push_back(std::string(kScenarioVar) + "=1");
  vars.push_back("SCENARIO_XDG_DATA_HOME=" + (shared / "data").string());
  vars.push_back("SCENARIO_XDG_CONFIG_HOME=" + (shared / "config").string());
  fs::create_directories(shared / "data");
  fs::create_directories(shared / "config");
  // These pointers lead into the strings of `vars`, so nothing may be added to `vars` from here
  // on: a reallocation would leave them dangling. The list must end with a null pointer.
  std::vector<char*> envp;
  for (auto& v : vars)
    envp.push_back(v.data());
  envp.push_back(nullptr);

  const fs::path out = velkor::test::makeTempDir("out") / "output.txt";
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  // Selects a single scenario, so the child's exit status is the verdict on that one alone.
  std::string filter = "--gtest_filter=Scenario." + name;
  char* argv[] = {exe.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they were added: standard output is opened on the file first,
  // then standard error is made a copy of it. Swapped, standard error would go to the parent's
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  ScenarioRun run;
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) == 0)
    waitpid(pid, &run.status, 0);
  posix_spawn_file_actions_destroy(&actions);
  // Read only after waitpid has returned, when the child has finished writing.
  run.output = velkor::test::readFile(out);
  return run;
}

// ---- scenarios, each in its own process ----

TEST(Scenario, StartAtOnce) {
  if (!enterScenario())
    GTEST_SKIP() << "runs as a child of SentryReporterTest";
  setIdentity();
  // With a delay of 0 the start happens inside this call, so the log can be checked right after it
  // without waiting. The `true` asks for session tracking, and the last argument becomes the
  // crash_loop tag.
  SentryReporter::start(SentryReporter::kPlayerDatabaseName, true, 0, std::string("true"));
  EXPECT_FALSE(logHas(kDeferLine));
  const auto log = Logger::snapshot();
  std::vector<std::string> lines;
  for (const auto& e : log) {
    // Cuts off what precedes the level, so the comparisons below do not depend on the process id.
    if (e.text.find("[SentryReporter]") != std::string::npos)
      lines.push_back(e.text.substr(e.text.find('[')));
  }
  const fs::path db = Path::getCacheFolderPath() / ".sentry-cache-velkor-signage-player";
  // Must be fatal, since the next lines index the first three entries.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[INFO] [SentryReporter] initializing sentry  velkor-signage-player");
  EXPECT_EQ(lines[1], "[INFO] [SentryReporter] set sentry path to  " + db.string());
  EXPECT_EQ(lines[2],
            "[INFO] [SentryReporter] crashpad handler:  in-process signal handler (SIGSEGV, "
            "SIGABRT, SIGBUS, SIGILL, SIGFPE)");
  EXPECT_TRUE(fs::is_directory(db / "runs"));

  // Two of the four entries are unusable, one for its empty value and one for its empty key. The
  // parent expects just custom.zone and custom.floor.
  SentryReporter::setTags({{"zone", "west"}, {"skipped", ""}, {"", "no key"}, {"floor", "3"}});
  // A message with a fingerprint is sent without a stack trace; the one below has an empty
  // fingerprint and is sent with one. The parent checks both forms.
  SentryReporter::captureMessage("paint-stall-watchdog",
                                 "player paint stalled; restart suppressed for measurement",
                                 "gpu-paint-stall", {{"stall_ms", "7000"}});
  SentryReporter::captureMessage("probe", "with a stack", "", {});
  // Closing also ends the session, which the parent looks for with the status "exited".
  SentryReporter::close();
  EXPECT_TRUE(logHas("[INFO] [SentryReporter] closing sentry"));
  // The DSN's key never shows in the log.
  for (const auto& e : Logger::snapshot())
    EXPECT_EQ(e.text.find("0123456789abcdef0123456789abcdef"), std::string::npos) << e.text;
}

TEST(Scenario, Deferred) {
  if (!enterScenario())
    GTEST_SKIP() << "runs as a child of SentryReporterTest";
  setIdentity();
  // Taken before the start, so the elapsed time checked below includes the whole delay of one
  // second.
  const auto t0 = std::chrono::steady_clock::now();
  // The empty last argument must produce no crash_loop tag, in contrast to "true" in StartAtOnce.
  SentryReporter::start(SentryReporter::kPlayerDatabaseName, false, 1, std::string(""));
  EXPECT_TRUE(
      logHas("[WARNING] [SentryReporter] deferring sentry_init by  1 s "
             "(--sentry-allowed-in); crashes before then will not be reported"));
  // Shows that start returned while the delay was still running, which is what makes the next two
  // calls early ones.
  EXPECT_FALSE(logHas("[SentryReporter] initializing sentry"));
  // Dropped, not queued: reporting has not started yet.
  SentryReporter::setTags({{"early", "yes"}});
  SentryReporter::captureMessage("early", "before the start", "early-fp", {});
  ASSERT_TRUE(waitForLog("[SentryReporter] initializing sentry", std::chrono::seconds(5)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  ASSERT_TRUE(waitForLog("[SentryReporter] crashpad handler:", std::chrono::seconds(5)));
  // Without this wait the "late" message could meet a client that is not ready and be lost, and
  // the parent would wait for it in vain.
  ASSERT_TRUE(waitForInitialised(std::chrono::seconds(10)));
  SentryReporter::captureMessage("late", "after the start", "late-fp", {});
  SentryReporter::close();
  EXPECT_TRUE(logHas("[SentryReporter] closing sentry"));
}

TEST(Scenario, CloseDuringDelay) {
  if (!enterScenario())
    GTEST_SKIP() << "runs as a child of SentryReporterTest";
  SentryReporter::start(SentryReporter::kPlayerDatabaseName, false, 1, std::string("false"));
  SentryReporter::close();
  // Outlasts the delay of one second by half a second, so a start that close() had failed to
  // cancel would show in the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(logHas("[SentryReporter] initializing sentry"));
  // The closing line belongs to a client that was started, so it must be missing here and in
  // NoDsn.
  EXPECT_FALSE(logHas("[SentryReporter] closing sentry"));
}

TEST(Scenario, NoDsn) {
  if (!enterScenario())
    GTEST_SKIP() << "runs as a child of SentryReporterTest";
  SentryReporter::start(SentryReporter::monitorDatabaseName(), false, 0, std::nullopt);
  EXPECT_TRUE(
      logHas("[WARNING] [SentryReporter] no DSN configured (VELKOR_SENTRY_DSN); crash "
             "reporting is off"));
  // With reporting off, a message and a close must pass without effect: no closing line and no
  // database folder.
  SentryReporter::captureMessage("x", "y", "z", {});
  SentryReporter::close();
  EXPECT_FALSE(logHas("[SentryReporter] closing sentry"));
  EXPECT_FALSE(fs::exists(Path::getCacheFolderPath() / ".sentry-cache-velkor-signage-monitor"));
}

// Leaves a crash in the monitor's database for NextStart to deliver. The tags are set before the
// crash so that they become part of the report, and there is no close(), as in a real crash.
TEST(Scenario, CrashAfterTags) {
  if (!enterScenario())
    GTEST_SKIP() << "runs as a child of SentryReporterTest";
  setIdentity();
  SentryReporter::start(SentryReporter::monitorDatabaseName(), false, 0, std::string("true"));
  SentryReporter::setTags({{"zone", "east"}});
  abort();
}

// Being volatile, the limit has to be read on each call, so the compiler cannot conclude that the
// recursion never ends and reshape it.
volatile int g_depthLimit = INT32_MAX;

// Recurses until the stack is gone (the limit is never reached).
__attribute__((noinline)) int overflowStack(int depth) {
  // Gives each frame at least 512 bytes, so an 8 MiB stack is used up after at most 16384 calls,
  // far below the limit.
  volatile char pad[512];
  pad[depth % 512] = static_cast<char>(depth);
  if (depth >= g_depthLimit)
    return 0;
  // The addition that remains after the call keeps it from being turned into a loop, which would
  // use no stack.
  return overflowStack(depth + 1) + pad[(depth + 1) % 512];
}

// The stack overflows on the main thread after a deferred start, which installed the
// handler on the deferral thread.
TEST(Scenario, OverflowAfterDeferredStart) {
  if (!enterScenario())
    GTEST_SKIP() << "runs as a child of SentryReporterTest";
  SentryReporter::start(SentryReporter::monitorDatabaseName(), false, 1, std::nullopt);
  // Overflowing before the handler is in place would kill the process without leaving a report.
  ASSERT_TRUE(waitForInitialised(std::chrono::seconds(10)));
  overflowStack(0);
}

// The stack overflows on the engine's I/O thread.
TEST(Scenario, OverflowOnTheIoThread) {
  if (!enterScenario())
    GTEST_SKIP() << "runs as a child of SentryReporterTest";
  SentryReporter::start(SentryReporter::monitorDatabaseName(), false, 0, std::nullopt);
  ASSERT_TRUE(engine::startIoThread());
  ASSERT_TRUE(CefPostTask(TID_IO, [] { overflowStack(0); }));
  // Keeps the process alive while the posted task runs; returning at once could end it before the
  // overflow. The crash normally cuts the sleep short. Without a crash the scenario exits with 0,
  // and the parent fails on WIFSIGNALED.
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

// Must use the same database name as the crashing scenarios, since the crash is looked up there.
// It sets no tags itself, so tags on the delivered event come from the crashed run.
TEST(Scenario, NextStart) {
  if (!enterScenario())
    GTEST_SKIP() << "runs as a child of SentryReporterTest";
  SentryReporter::start(SentryReporter::monitorDatabaseName(), false, 0, std::nullopt);
  SentryReporter::close();
}

// ---- the cases ----

TEST(SentryReporterTest, StartsAtOnceAndSendsUserTagsAndMessages) {
  EnvelopeReceiver receiver;
  const fs::path shared = velkor::test::makeTempDir("shared");
  ScenarioRun run = runScenario("StartAtOnce", {{"VELKOR_SENTRY_DSN", receiver.dsn()}}, shared);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;

  // The first argument of captureMessage arrives as the event's "logger", which is how the parent
  // tells the messages apart. A null result means that no matching item came.
  json stall = receiver.waitForItem(
      "event", [](const json& e) { return e.value("logger", "") == "paint-stall-watchdog"; });
  ASSERT_FALSE(stall.is_null());
  EXPECT_EQ(stall["level"], "info");
  EXPECT_EQ(stall["message"]["formatted"],
            "player paint stalled; restart suppressed for measurement");
  EXPECT_EQ(stall["fingerprint"], json::array({"gpu-paint-stall"}));
  EXPECT_FALSE(stall.contains("threads"));
  // The caller's extra values are joined by a link made from the player id in the settings.
  EXPECT_EQ(stall["extra"], json({{"stall_ms", "7000"}, {"link", "/s/p-42"}}));
  EXPECT_EQ(stall["tags"],
            json({{"custom.zone", "west"}, {"custom.floor", "3"}, {"crash_loop", "true"}}));
  EXPECT_EQ(stall["user"], json({{"id", "p-42"}, {"name", "Lobby screen"}, {"email", ""}}));
  // The release is spelled out here and again in CrashIsDeliveredByTheNextStart, so a new version
  // has to be entered in both.
  EXPECT_EQ(stall["release"], "cef-windows@10.7.17");
  EXPECT_EQ(stall["environment"], "release");
  EXPECT_FALSE(stall["contexts"].contains("device"));
  EXPECT_FALSE(stall["contexts"].contains("browser"));

  json probe =
      receiver.waitForItem("event", [](const json& e) { return e.value("logger", "") == "probe"; });
  ASSERT_FALSE(probe.is_null());
  EXPECT_FALSE(probe.contains("fingerprint"));
  EXPECT_FALSE(probe["threads"]["values"][0]["stacktrace"]["frames"].empty());

  // Session tracking was on: started and exited.
  EXPECT_FALSE(
      receiver
          .waitForItem("session", [](const json& s) { return s.value("status", "") == "exited"; })
          .is_null());
}

TEST(SentryReporterTest, DeferredStartDropsEarlyReports) {
  EnvelopeReceiver receiver;
  ScenarioRun run = runScenario("Deferred", {{"VELKOR_SENTRY_DSN", receiver.dsn()}},
                                velkor::test::makeTempDir("shared"));
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  json late =
      receiver.waitForItem("event", [](const json& e) { return e.value("logger", "") == "late"; });
  ASSERT_FALSE(late.is_null()) << run.output;
  EXPECT_FALSE(late["tags"].contains("custom.early"));
  EXPECT_FALSE(late["tags"].contains("crash_loop"));
  // Goes through all that was received, because waitForItem would stop at the first match and
  // could not show that "early" is absent.
  for (const auto& e : receiver.received()) {
    if (const auto* item = e.item("event")) {
      EXPECT_NE(item->json().value("logger", ""), "early");
    }
    EXPECT_EQ(e.item("session"), nullptr);  // session tracking off
  }
}

TEST(SentryReporterTest, CloseDuringTheDelayPreventsTheStart) {
  EnvelopeReceiver receiver;
  ScenarioRun run = runScenario("CloseDuringDelay", {{"VELKOR_SENTRY_DSN", receiver.dsn()}},
                                velkor::test::makeTempDir("shared"));
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  // Nothing at all may arrive, neither an event nor a session.
  EXPECT_TRUE(receiver.received().empty());
}

TEST(SentryReporterTest, EmptyDsnTurnsReportingOff) {
  // Both the environment's empty value and an absent variable with the built-in empty DSN.
  for (const auto& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    // No receiver is needed: the scenario itself checks the warning and the missing database
    // folder, and its exit status carries the result.
    ScenarioRun run =
        runScenario("NoDsn", {{"VELKOR_SENTRY_DSN", value}}, velkor::test::makeTempDir("shared"));
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  }
}

TEST(SentryReporterTest, CrashIsDeliveredByTheNextStart) {
  EnvelopeReceiver receiver;
  // Both runs below get this folder. With separate ones the second start would find no crash to
  // deliver.
  const fs::path shared = velkor::test::makeTempDir("shared");
  ScenarioRun crash =
      runScenario("CrashAfterTags", {{"VELKOR_SENTRY_DSN", receiver.dsn()}}, shared);
  ASSERT_TRUE(WIFSIGNALED(crash.status)) << crash.output;
  EXPECT_EQ(WTERMSIG(crash.status), SIGABRT);
  // The crashing process only stores its report; sending is left to the next start.
  EXPECT_TRUE(receiver.received().empty());

  ScenarioRun next = runScenario("NextStart", {{"VELKOR_SENTRY_DSN", receiver.dsn()}}, shared);
  ASSERT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0) << next.output;
  json event =
      receiver.waitForItem("event", [](const json& e) { return e.value("level", "") == "fatal"; });
  ASSERT_FALSE(event.is_null());
  EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGABRT");
  // NextStart passes neither tags nor a crash_loop value, so both were saved with the crash.
  EXPECT_EQ(event["tags"], json({{"custom.zone", "east"}, {"crash_loop", "true"}}));
  EXPECT_EQ(event["user"]["id"], "p-42");
  EXPECT_EQ(event["release"], "cef-windows@10.7.17");
  const fs::path runs = shared / "data" / "Velkor Signage" / "Velkor Signage Player" /
                        ".sentry-cache-velkor-signage-monitor" / "runs";
  EXPECT_TRUE(fs::is_directory(runs));
  // Empty means that the crashed run was removed after delivery and that the second run cleaned up
  // after itself on close.
  EXPECT_TRUE(fs::is_empty(runs));
}

TEST(SentryReporterTest, StackOverflowsOnEveryThreadAreReported) {
  for (const char* scenario : {"OverflowAfterDeferredStart", "OverflowOnTheIoThread"}) {
    SCOPED_TRACE(scenario);
    // A new receiver and folder for each scenario, so a report from the first cannot be taken for
    // one from the second.
    EnvelopeReceiver receiver;
    const fs::path shared = velkor::test::makeTempDir("shared");
    ScenarioRun crash = runScenario(scenario, {{"VELKOR_SENTRY_DSN", receiver.dsn()}}, shared);
    ASSERT_TRUE(WIFSIGNALED(crash.status)) << crash.output;
    EXPECT_EQ(WTERMSIG(crash.status), SIGSEGV);
    ScenarioRun next = runScenario("NextStart", {{"VELKOR_SENTRY_DSN", receiver.dsn()}}, shared);
    ASSERT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0) << next.output;
    json event = receiver.waitForItem(
        "event", [](const json& e) { return e.value("level", "") == "fatal"; });
    ASSERT_FALSE(event.is_null()) << crash.output;
    EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGSEGV");
  }
}

}  // namespace
