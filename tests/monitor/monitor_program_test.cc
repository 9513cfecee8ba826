// The monitor program supervising the stand-in player: relaunches, exit classification,
// crash-loop switches, the watchdog, stop requests, the lock and the instance option.
// Every test runs the real monitor binary on instance 7.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/instance_parameters.h"
#include "common/message_pipe.h"
#include "common/settings.h"
#include "monitor/monitor_harness.h"
#include "support/peer_process.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

const std::string kInstance = "--instance=7";
const std::map<std::string, std::string> kFast = {{"VELKOR_MONITOR_RELAUNCH_DELAY", "1"}};

class MonitorProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", "7"); }
  void SetUp() override {
    for (const char* name : {"stopReason", "stopTs", "lastStopReason", "startupDelay"})
      Settings::setString(name, "");
    Settings::setInt64("startupDelay", 0);
  }
};

std::vector<std::string> expectedArgs(const std::string& crashLoop, int deferral = 0) {
  std::vector<std::string> args{kInstance};
  if (deferral > 0)
    args.push_back("--sentry-allowed-in=" + std::to_string(deferral));
  args.push_back("--crash-loop=" + crashLoop);
  return args;
}

TEST_F(MonitorProgramTest, CrashIsRelaunchedAfterTheDelayAndCleanExitEndsSupervision) {
  MonitorHarness monitor("crash");
  monitor.setPlan({"savelast start exit:3", "savelast start exit:0"});
  monitor.start({kInstance}, kFast);
  ASSERT_EQ(monitor.wait(20s), 0) << monitor.log();

  const auto launches = monitor.launches();
  ASSERT_EQ(launches.size(), 2u) << monitor.log();
  EXPECT_EQ(launches[0].args, expectedArgs("false"));
  EXPECT_EQ(launches[1].found, "crash");
  EXPECT_EQ(launches[1].args, expectedArgs("true"));
  EXPECT_EQ(monitor.countLog("[WARNING] [Monitor] Player exited with code  3"), 1);
  EXPECT_EQ(monitor.countLog("[INFO] [Monitor] player crashed, Respawning in 1 s"), 1);
  EXPECT_EQ(monitor.countLog("[INFO] [Monitor] player exited cleanly()"), 1);
  EXPECT_EQ(monitor.countLog("[INFO] [Monitor] startMonitoring finished"), 1);
  EXPECT_EQ(Settings::getString("stopReason"), "clean-quit");
}

TEST_F(MonitorProgramTest, KilledPlayerCountsAsCrashAndIsRelaunched) {
  MonitorHarness monitor("kill");
  monitor.setPlan({"savelast start hang", "savelast start exit:0"});
  monitor.start({kInstance}, kFast);
  ASSERT_TRUE(waitUntil([&] { return monitor.launches().size() == 1; }, 30s));
  const pid_t first = monitor.launches()[0].pid;
  const long long killedAt = steadyMs();
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_EQ(monitor.wait(20s), 0) << monitor.log();

  const auto launches = monitor.launches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[1].found, "crash");
  EXPECT_EQ(launches[1].args, expectedArgs("true"));
  EXPECT_EQ(monitor.countLog("[Monitor] Player exited with code  137"), 1);
  // The relaunch waits the configured delay (1 s here) after the exit.
  const auto events = monitor.events();
  long long secondStart = 0;
  for (const auto& event : events) {
    if (event.pid == launches[1].pid && event.what == "<START")
      secondStart = event.ms;
  }
  EXPECT_GE(secondStart - killedAt, 1000);
}

// Each stored stop reason after a non-zero exit: is the player relaunched, is the run
// counted as a crash, and what does the next run find.
struct ReasonCase {
  std::string reason;
  bool counted;
  std::string foundNext;
  std::string logLine;
};

class StopReasonTest : public MonitorProgramTest,
                       public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(StopReasonTest, ExitWithErrorIsClassifiedByTheStoredReason) {
  const ReasonCase& c = GetParam();
  MonitorHarness monitor("reason");
  const std::string first =
      c.reason.empty() ? "savelast start exit:1" : "savelast start reason:" + c.reason + " exit:1";
  monitor.setPlan({first, "savelast start exit:0"});
  monitor.start({kInstance}, kFast);
  ASSERT_EQ(monitor.wait(20s), 0) << monitor.log();
  const auto launches = monitor.launches();
  ASSERT_EQ(launches.size(), 2u) << monitor.log();
  EXPECT_EQ(launches[1].found, c.foundNext);
  EXPECT_EQ(launches[1].args, expectedArgs(c.counted ? "true" : "false"));
  EXPECT_EQ(monitor.countLog(c.logLine), 1) << monitor.log();
}

INSTANTIATE_TEST_SUITE_P(
    Reasons,
    StopReasonTest,
    ::testing::Values(
        ReasonCase{"clean-restart", false, "clean-restart",
                   "[Monitor] player requested restart, restarting it in 1 s"},
        ReasonCase{"anr", true, "anr", "[Monitor] player restarted by watchdog in 1 s"},
        ReasonCase{"paint-stall", true, "paint-stall",
                   "[Monitor] player restarted after paint stall in 1 s"},
        ReasonCase{"render-crash", true, "render-crash",
                   "[Monitor] renderer process crashed, Respawning in 1 s"},
        ReasonCase{"power-failure", true, "crash", "[Monitor] player crashed, Respawning in 1 s"},
        ReasonCase{"clean-update", true, "crash", "[Monitor] player crashed, Respawning in 1 s"},
        ReasonCase{"", true, "crash", "[Monitor] player crashed, Respawning in 1 s"},
        ReasonCase{"Clean-Quit", true, "crash", "[Monitor] player crashed, Respawning in 1 s"}));

TEST_F(MonitorProgramTest, ErrorExitWithCleanQuitStoredEndsSupervision) {
  MonitorHarness monitor("cleanquit");
  monitor.setPlan({"savelast start reason:clean-quit exit:1", "savelast start exit:0"});
  monitor.start({kInstance}, kFast);
  ASSERT_EQ(monitor.wait(20s), 0) << monitor.log();
  EXPECT_EQ(monitor.launches().size(), 1u);
  EXPECT_EQ(monitor.countLog("[Monitor] stopReason is clean-quit but we crashed. This means we "
                             "crashed during shutdown, let's ignore it"),
            1);
  EXPECT_EQ(monitor.countLog("[Monitor] startMonitoring finished"), 1);
}

TEST_F(MonitorProgramTest, StopReasonOfAnEarlierRunDoesNotEndSupervision) {
  // A previous run quit cleanly; this player dies before it moves that record away.
  Settings::setString("stopReason", "clean-quit");
  Settings::setString("stopTs", "2026-01-01T00:00:00Z");
  MonitorHarness monitor("stale");
  monitor.setPlan({"exit:1", "savelast start exit:0"});
  monitor.start({kInstance}, kFast);
  ASSERT_EQ(monitor.wait(20s), 0) << monitor.log();
  const auto launches = monitor.launches();
  ASSERT_EQ(launches.size(), 2u) << monitor.log();
  EXPECT_EQ(launches[1].found, "crash");
  EXPECT_EQ(monitor.countLog("[Monitor] ignoring stop reason of an earlier run: clean-quit"), 1);
}

TEST_F(MonitorProgramTest, ShortCrashesDeferCrashReportingUntilAStableRun) {
  MonitorHarness monitor("loop");
  monitor.setPlan({"exit:1", "exit:1", "exit:1", "exit:1", "sleep:2300 exit:1", "exit:0"});
  auto env = kFast;
  env["VELKOR_MONITOR_SHORT_UPTIME"] = "2";
  monitor.start({kInstance}, env);
  ASSERT_EQ(monitor.wait(30s), 0) << monitor.log();
  const auto launches = monitor.launches();
  ASSERT_EQ(launches.size(), 6u) << monitor.log();
  EXPECT_EQ(launches[0].args, expectedArgs("false"));
  EXPECT_EQ(launches[1].args, expectedArgs("true"));
  EXPECT_EQ(launches[2].args, expectedArgs("true"));
  EXPECT_EQ(launches[3].args, expectedArgs("true", 600));
  EXPECT_EQ(launches[4].args, expectedArgs("true", 1200));
  // The fifth run lasted past the short-uptime limit: both counters start again.
  EXPECT_EQ(launches[5].args, expectedArgs("false"));
  EXPECT_EQ(monitor.countLog("[Monitor] short-uptime crash ( 0 s); consecutive= 3  next "
                             "sentry_allowed_in= 600"),
            1)
      << monitor.log();
  EXPECT_EQ(monitor.countLog("[Monitor] passing  --sentry-allowed-in=1200  (consecutive short "
                             "crashes= 4 )"),
            1);
  EXPECT_EQ(monitor.countLog("[Monitor] resetting Sentry suppression after stable uptime  2 s"), 1);
}

TEST_F(MonitorProgramTest, SilentPlayerIsKilledAfterThePingGraceWithAnr) {
  MonitorHarness monitor("anr");
  monitor.setPlan({"savelast start pings:2:300 hang", "savelast start exit:0"});
  auto env = kFast;
  env["VELKOR_MONITOR_PING_GRACE"] = "2";
  monitor.start({kInstance}, env);
  ASSERT_EQ(monitor.wait(30s), 0) << monitor.log();
  const auto launches = monitor.launches();
  ASSERT_EQ(launches.size(), 2u) << monitor.log();
  EXPECT_EQ(launches[1].found, "anr");
  EXPECT_EQ(launches[1].args, expectedArgs("true"));
  EXPECT_EQ(monitor.countLog("[WARNING] [Watchdog] elapsed!"), 1);
  EXPECT_EQ(monitor.countLog("[WARNING] [Monitor] watchdog requested player kill"), 1);
  EXPECT_EQ(monitor.countLog("[Monitor] Terminated PID:  " + std::to_string(launches[0].pid)), 1);
  EXPECT_EQ(monitor.countLog("[INFO] [Watchdog] RECEIVED PING"), 2);
}

TEST_F(MonitorProgramTest, PlayerThatNeverSpeaksIsKilledAfterTheLaunchGrace) {
  MonitorHarness monitor("grace");
  monitor.setPlan({"savelast hang", "savelast start exit:0"});
  auto env = kFast;
  env["VELKOR_MONITOR_LAUNCH_GRACE"] = "2";
  monitor.start({kInstance}, env);
  ASSERT_EQ(monitor.wait(30s), 0) << monitor.log();
  ASSERT_EQ(monitor.launches().size(), 2u);
  EXPECT_EQ(monitor.launches()[1].found, "anr");
  EXPECT_EQ(monitor.countLog("[INFO] [Watchdog] arm grace= 2 s"), 2);
}

TEST_F(MonitorProgramTest, StopTextDisarmsAndPingDoesNotRearm) {
  MonitorHarness monitor("disarm");
  monitor.setPlan({"savelast start stop sleep:1500 ping sleep:3500 exit:0"});
  auto env = kFast;
  // The pipe hands over one text a second, so the stop text is seen about two seconds in.
  env["VELKOR_MONITOR_PING_GRACE"] = "2";
  env["VELKOR_MONITOR_LAUNCH_GRACE"] = "3";
  monitor.start({kInstance}, env);
  ASSERT_EQ(monitor.wait(30s), 0) << monitor.log();
  EXPECT_EQ(monitor.launches().size(), 1u);
  EXPECT_EQ(monitor.countLog("[Watchdog] RECEIVED STOP"), 1);
  EXPECT_EQ(monitor.countLog("[Watchdog] elapsed!"), 0);
  EXPECT_EQ(monitor.countLog("[Monitor] player exited cleanly()"), 1);
}

TEST_F(MonitorProgramTest, TerminationSignalAsksThePlayerToQuit) {
  MonitorHarness monitor("sigterm");
  monitor.setPlan({"savelast start wait-quit"});
  monitor.start({kInstance}, kFast);
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const auto& event : monitor.events()) {
          if (event.what == "<START")
            return true;
        }
        return false;
      },
      30s));
  ASSERT_EQ(kill(monitor.pid(), SIGTERM), 0);
  ASSERT_EQ(monitor.wait(30s), 0) << monitor.log();
  EXPECT_EQ(monitor.launches().size(), 1u);
  EXPECT_EQ(monitor.events().back().what, "quit");
  EXPECT_EQ(monitor.countLog("[INFO] [Monitor] stop returned:  0"), 1);
  EXPECT_EQ(monitor.countLog("[Monitor] startMonitoring finished"), 1);
  EXPECT_EQ(monitor.countLog("[Main] finish exitApp()"), 1);
  EXPECT_EQ(Settings::getString("stopReason"), "clean-quit");
}

// A client that dials the pipe while the player is connected is turned away; the
// monitor still reaches its player, so a termination signal ends both at once.
TEST_F(MonitorProgramTest, RefusedThirdClientLeavesTheQuitToThePlayer) {
  MonitorHarness monitor("third");
  monitor.setPlan({"savelast start wait-quit"});
  monitor.start({kInstance}, kFast);
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const auto& event : monitor.events()) {
          if (event.what == "<START")
            return true;
        }
        return false;
      },
      30s));
  PeerProcess third(MESSAGE_PIPE_PEER, {"third", "signage7"});
  ASSERT_EQ(third.line(), "refused");
  ASSERT_EQ(kill(monitor.pid(), SIGTERM), 0);
  ASSERT_EQ(monitor.wait(5s), 0) << monitor.log();
  EXPECT_EQ(monitor.launches().size(), 1u);
  EXPECT_EQ(monitor.events().back().what, "quit");
  EXPECT_EQ(monitor.countLog("[INFO] [Monitor] stop returned:  0"), 1);
  EXPECT_EQ(monitor.countLog("[Monitor] player exited cleanly()"), 1);
  EXPECT_EQ(Settings::getString("stopReason"), "clean-quit");
}

TEST_F(MonitorProgramTest, StopBeforeThePlayerDialsIsDeliveredOnceItDoes) {
  MonitorHarness monitor("early-stop");
  monitor.setPlan({"sleep:2000 savelast start wait-quit"});
  monitor.start({kInstance}, kFast);
  ASSERT_TRUE(waitUntil([&] { return monitor.launches().size() == 1; }, 30s));
  ASSERT_EQ(kill(monitor.pid(), SIGTERM), 0);
  ASSERT_EQ(monitor.wait(30s), 0) << monitor.log();
  EXPECT_EQ(monitor.events().back().what, "quit");
  EXPECT_GE(monitor.countLog("[Monitor] stop returned:  1"), 1);
  EXPECT_EQ(monitor.countLog("[Monitor] stop returned:  0"), 1);
}

TEST_F(MonitorProgramTest, StopDuringTheRespawnWaitLaunchesNothingMore) {
  MonitorHarness monitor("respawn-stop");
  monitor.setPlan({"savelast start exit:1"});
  auto env = kFast;
  env["VELKOR_MONITOR_RELAUNCH_DELAY"] = "30";
  monitor.start({kInstance}, env);
  ASSERT_TRUE(waitUntil([&] { return monitor.countLog("player crashed, Respawning") == 1; }, 30s));
  ASSERT_EQ(kill(monitor.pid(), SIGINT), 0);
  ASSERT_EQ(monitor.wait(20s), 0) << monitor.log();
  EXPECT_EQ(monitor.launches().size(), 1u);
  EXPECT_EQ(monitor.countLog("[Monitor] stopping wait"), 1);
  EXPECT_EQ(monitor.countLog("[Monitor] stop pid:"), 0);
  EXPECT_EQ(monitor.countLog("[Monitor] startMonitoring finished"), 0);
}

TEST_F(MonitorProgramTest, StartupDelayWaitsAndStopDuringItLaunchesNothing) {
  Settings::setInt64("startupDelay", 30);
  MonitorHarness monitor("delay");
  monitor.start({kInstance}, kFast);
  ASSERT_TRUE(waitUntil(
      [&] { return monitor.countLog("[Monitor] waiting startup delay  30 s") == 1; }, 30s));
  ASSERT_EQ(kill(monitor.pid(), SIGTERM), 0);
  ASSERT_EQ(monitor.wait(20s), 0) << monitor.log();
  EXPECT_TRUE(monitor.launches().empty());
  EXPECT_EQ(monitor.countLog("[Monitor] pipe read thread started"), 0);
  EXPECT_EQ(monitor.countLog("[Monitor] startMonitoring finished"), 0);
}

TEST_F(MonitorProgramTest, MissingPlayerIsRetriedWithoutAStopReason) {
  MonitorHarness monitor("missing", false);
  monitor.start({kInstance}, kFast);
  ASSERT_TRUE(waitUntil(
      [&] { return monitor.countLog("[Monitor] Error starting player, clearing pid") >= 2; }, 30s));
  ASSERT_EQ(kill(monitor.pid(), SIGTERM), 0);
  ASSERT_EQ(monitor.wait(20s), 0) << monitor.log();
  EXPECT_GE(monitor.countLog("[WARNING] [Monitor] CreateProcess failed:  2"), 2);
  EXPECT_EQ(Settings::getString("stopReason"), "");
}

TEST_F(MonitorProgramTest, ArgumentsReachThePlayerUnchanged) {
  MonitorHarness monitor("args");
  monitor.setPlan({"savelast start exit:0"});
  monitor.start({"--autostarted", kInstance, "--screensaver", "two words", "q\"uote\\"}, kFast);
  ASSERT_EQ(monitor.wait(20s), 0) << monitor.log();
  ASSERT_EQ(monitor.launches().size(), 1u);
  EXPECT_EQ(monitor.launches()[0].args,
            (std::vector<std::string>{"--autostarted", kInstance, "--screensaver", "two words",
                                      "q\"uote\\", "--crash-loop=false"}));
}

// Starts the stand-in at `path` with `args` as a process of the test's own.
pid_t startPlayer(const std::filesystem::path& path, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> words{path.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

TEST_F(MonitorProgramTest, OlderPlayerOfTheInstanceIsKilledAndOthersAreLeftAlone) {
  MonitorHarness monitor("reap");
  MonitorHarness other("other-folder");
  // An older player of this folder and instance, a player of another instance from the
  // same folder, one whose instance switch is invalid, and a same-named program
  // elsewhere, all running.
  other.setPlan({"hang"});
  monitor.setPlan({"hang", "hang", "hang", "savelast start exit:0"});
  const pid_t older = startPlayer(monitor.playerPath(), {"--autostarted", kInstance});
  ASSERT_TRUE(waitUntil([&] { return monitor.launches().size() == 1; }, 20s));
  const pid_t neighbour = startPlayer(monitor.playerPath(), {"--instance=3"});
  ASSERT_TRUE(waitUntil([&] { return monitor.launches().size() == 2; }, 20s));
  const pid_t invalid = startPlayer(monitor.playerPath(), {"--instance=+7"});
  ASSERT_TRUE(waitUntil([&] { return monitor.launches().size() == 3; }, 20s));
  const pid_t stranger = startPlayer(other.playerPath(), {kInstance});
  ASSERT_TRUE(waitUntil([&] { return other.launches().size() == 1; }, 20s));

  monitor.start({kInstance}, kFast);
  ASSERT_EQ(monitor.wait(20s), 0) << monitor.log();
  EXPECT_EQ(monitor.countLog("[Monitor] Terminated PID:  " + std::to_string(older)), 1);
  // Each logged at the launch and again by the teardown's reaping.
  EXPECT_EQ(monitor.countLog("[Monitor] Skipped PID:  " + std::to_string(stranger) +
                             "  (Path:  " + other.playerPath().string() + " )"),
            2)
      << monitor.log();
  EXPECT_EQ(monitor.countLog("[Monitor] Skipped PID:  " + std::to_string(neighbour) +
                             "  (instance:  \"3\" )"),
            2)
      << monitor.log();
  EXPECT_EQ(monitor.countLog("[Monitor] Skipped PID:  " + std::to_string(invalid) +
                             "  (instance:  none )"),
            2)
      << monitor.log();
  EXPECT_TRUE(processAlive(neighbour));
  EXPECT_TRUE(processAlive(invalid));
  EXPECT_TRUE(processAlive(stranger));
  waitpid(older, nullptr, 0);
  for (pid_t pid : {neighbour, invalid, stranger}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// Two instances supervised from one folder: each monitor's launch and watchdog leave the
// other's player alone, and each quits only its own.
TEST_F(MonitorProgramTest, MonitorsOfTwoInstancesInOneFolderLeaveEachOthersPlayer) {
  MonitorHarness first("two-instances");
  MonitorHarness second(first, "monitor-3.log");
  first.setPlan({"savelast start wait-quit", "savelast start wait-quit"});
  first.start({kInstance}, kFast);
  ASSERT_TRUE(
      waitUntil([&] { return first.countLog("[Monitor] pipe received:  <START") == 1; }, 30s))
      << first.log();
  second.start({"--instance=3"}, kFast);
  ASSERT_TRUE(
      waitUntil([&] { return second.countLog("[Monitor] pipe received:  <START") == 1; }, 30s))
      << second.log();
  const auto launches = first.launches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].instance, "7");
  EXPECT_EQ(launches[1].instance, "3");
  EXPECT_TRUE(processAlive(launches[0].pid));
  EXPECT_EQ(second.countLog("[Monitor] Skipped PID:  " + std::to_string(launches[0].pid) +
                            "  (instance:  \"7\" )"),
            1)
      << second.log();

  kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(30s), 0) << first.log();
  EXPECT_TRUE(processAlive(launches[1].pid));
  kill(second.pid(), SIGTERM);
  EXPECT_EQ(second.wait(30s), 0) << second.log();
  EXPECT_EQ(first.launches().size(), 2u);
  EXPECT_EQ(first.countLog("[Monitor] Terminated PID:"), 0) << first.log();
  EXPECT_EQ(second.countLog("[Monitor] Terminated PID:"), 0) << second.log();
  EXPECT_EQ(first.countLog("[WARNING] [Monitor] Player exited with code"), 0);
  EXPECT_EQ(second.countLog("[WARNING] [Monitor] Player exited with code"), 0);
}

// Another user who takes the name "signage7" in /tmp first does not cut the player off,
// with or without a runtime folder: the pipe lies in a folder of the user's own, the
// player reaches the monitor and quits when asked, and the squatter sees no connection.
TEST_F(MonitorProgramTest, PipeNameTakenInTmpByAnotherUserLeavesThePipeWorking) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  PeerProcess squatter(MESSAGE_PIPE_PEER, {"squatter", "/tmp/signage7"});
  ASSERT_EQ(squatter.line(), "ready");
  for (const char* runtime : {"own", ""}) {
    SCOPED_TRACE(*runtime ? "runtime folder" : "no runtime folder");
    SetUp();
    MonitorHarness monitor("squatted");
    monitor.setPlan({"savelast start ping wait-quit"});
    std::map<std::string, std::string> env = kFast;
    if (!*runtime)
      env["XDG_RUNTIME_DIR"] = "";
    monitor.start({kInstance}, env);
    ASSERT_TRUE(
        waitUntil([&] { return monitor.countLog("[Monitor] pipe received:  <PING") == 1; }, 30s))
        << monitor.log();
    EXPECT_EQ(monitor.countLog("error listening pair"), 0);
    kill(monitor.pid(), SIGTERM);
    EXPECT_EQ(monitor.wait(30s), 0) << monitor.log();
    EXPECT_EQ(monitor.launches().size(), 1u);
    EXPECT_EQ(monitor.events().back().what, "quit");
    EXPECT_EQ(Settings::getString("stopReason"), "clean-quit");
  }
  kill(squatter.pid(), SIGTERM);
  EXPECT_EQ(squatter.line(), "accepted 0");
  EXPECT_EQ(squatter.exitCode(), 0);
}

// While another pipe holds the name the listen fails with an ERROR and is tried again
// until it succeeds.
TEST_F(MonitorProgramTest, FailedListenIsRetriedUntilTheNameIsFree) {
  auto holder = std::make_unique<MessagePipe>("signage7", true);
  ASSERT_FALSE(holder->failed());
  const std::string address = MessagePipe::address("signage7");
  MonitorHarness monitor("retried");
  monitor.setPlan({"savelast await:free start ping wait-quit"});
  monitor.start({kInstance}, kFast);
  ASSERT_TRUE(waitUntil(
      [&] {
        return monitor.countLog("[ERROR] [MessagePipe] error listening pair " + address +
                                " Address in use") >= 1;
      },
      30s))
      << monitor.log();
  holder.reset();
  ASSERT_TRUE(waitUntil(
      [&] { return monitor.countLog("[INFO] [MessagePipe] listening on " + address) == 1; }, 30s))
      << monitor.log();
  std::ofstream(monitor.folder() / "free") << "";
  ASSERT_TRUE(
      waitUntil([&] { return monitor.countLog("[Monitor] pipe received:  <PING") == 1; }, 30s))
      << monitor.log();
  kill(monitor.pid(), SIGTERM);
  EXPECT_EQ(monitor.wait(30s), 0) << monitor.log();
  EXPECT_EQ(monitor.launches().size(), 1u);
}

TEST_F(MonitorProgramTest, SecondMonitorOfTheInstanceGivesUpAfterTenTries) {
  MonitorHarness first("first");
  MonitorHarness second("second", false);
  first.setPlan({"savelast start wait-quit"});
  first.start({kInstance}, kFast);
  ASSERT_TRUE(waitUntil([&] { return first.countLog("[Main] lock acquired") == 1; }, 30s));
  const auto startedAt = std::chrono::steady_clock::now();
  second.start({kInstance}, kFast);
  EXPECT_EQ(second.wait(20s), 1) << second.log();
  EXPECT_GE(std::chrono::steady_clock::now() - startedAt, 9s);
  EXPECT_EQ(second.countLog("[Main] Cannot acquire lock, trying again in 1s"), 10);
  EXPECT_EQ(second.countLog("[WARNING] [Main] failed to acquire lock after 10 tries"), 1);
  EXPECT_TRUE(processAlive(first.pid()));
  kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(30s), 0);
}

struct InstanceCase {
  std::string arg;
  int exitCode;
  std::string logLine;
};

// The folder of the runs below names instance 7 when the option does not.
const std::string kInstanceFolder = "Velkor Signage #7";

class InstanceOptionTest : public MonitorProgramTest,
                           public ::testing::WithParamInterface<InstanceCase> {};

TEST_P(InstanceOptionTest, InstanceOptionIsCheckedBeforeAnythingStarts) {
  const InstanceCase& c = GetParam();
  MonitorHarness monitor("instance", false, kInstanceFolder);
  monitor.start({c.arg}, kFast);
  if (c.exitCode == 1) {
    EXPECT_EQ(monitor.wait(20s), 1);
  } else {
    ASSERT_TRUE(waitUntil([&] { return monitor.countLog(c.logLine) == 1; }, 20s)) << monitor.log();
    kill(monitor.pid(), SIGTERM);
    EXPECT_EQ(monitor.wait(20s), 0);
  }
  EXPECT_EQ(monitor.countLog(c.logLine), 1) << monitor.log();
}

INSTANTIATE_TEST_SUITE_P(
    Values,
    InstanceOptionTest,
    ::testing::Values(
        InstanceCase{"--instance=9", 1,
                     "[WARNING] [Monitor] Invalid instance parameter ' 9 '. Must be numeric and "
                     "between 2 and 8"},
        InstanceCase{"--instance=1", 1, "Invalid instance parameter ' 1 '"},
        InstanceCase{"--instance=x", 1, "Invalid instance parameter ' x '"},
        InstanceCase{"--instance=3x", 1, "Invalid instance parameter ' 3x '"},
        InstanceCase{"--instance=09", 1, "Invalid instance parameter ' 09 '"},
        InstanceCase{"--instance= 4", 1, "Invalid instance parameter '  4 '"},
        InstanceCase{"--instance=+4", 1, "Invalid instance parameter ' +4 '"},
        // A quoted word is no switch: the folder's instance.
        InstanceCase{"\"--instance=2\"", 0, "[INFO] [Player] detected instance # 7"},
        InstanceCase{"--instance=", 0, "[INFO] [Player] detected instance # 7"},
        InstanceCase{"--instance=3", 0, "[Main] acquiring lock for  velkor-signage#3-monitor"},
        // Taken as written, in every name.
        InstanceCase{"--instance=03", 0, "[Main] acquiring lock for  velkor-signage#03-monitor"},
        InstanceCase{"--instance=03", 0, "[Monitor] Stored instance ' 03 ' in global context"},
        InstanceCase{"--instance=03", 0, "[INFO] [MessagePipe] ctor  signage03"}));

// Given twice, the last value counts, for the monitor as for the player it starts.
TEST_F(MonitorProgramTest, RepeatedInstanceSwitchTakesTheLastValue) {
  MonitorHarness monitor("repeated");
  monitor.setPlan({"savelast start exit:0"});
  monitor.start({"--instance=4", kInstance}, kFast);
  ASSERT_EQ(monitor.wait(20s), 0) << monitor.log();
  EXPECT_EQ(monitor.countLog("[Main] acquiring lock for  velkor-signage#7-monitor"), 1)
      << monitor.log();
  ASSERT_EQ(monitor.launches().size(), 1u);
  EXPECT_EQ(monitor.launches()[0].instance, "7");
}

}  // namespace
}  // namespace velkor::test
