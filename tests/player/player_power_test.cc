// Power, volume and sleep prevention of the real player: the test page power.html with a
// private sound server and a mock logind on a private system bus, and the player's hold
// on the X screensaver and on logind's idle inhibitor for as long as it runs, whether
// it quits or is killed. Each case checks that the system bus is its own before the
// player starts, so no request can reach the machine's logind.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "common/instance_parameters.h"
#include "common/message_pipe.h"
#include "common/settings.h"
#include "platform/x_screensaver.h"
#include "support/pulse_server_fixture.h"
#include "support/system_bus_fixture.h"
#include "support/wait_until.h"
#include "test_page.h"

#include <X11/extensions/scrnsaver.h>

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

constexpr char kInstance[] = "2";

// The X server's idle time in milliseconds (0 when it cannot be read).
unsigned long serverIdleMs(Display* display) {
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  unsigned long idle = 0;
  if (info && XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
    idle = info->idle;
  XFree(info);
  return idle;
}

void resetScreenSaver(Display* display) {
  XForceScreenSaver(display, ScreenSaverReset);
  XSync(display, False);
}

size_t idleInhibitors(const MockLogind& logind) {
  auto list = logind.inhibitors();
  if (!list)
    return static_cast<size_t>(-1);
  size_t count = 0;
  for (const Inhibitor& inhibitor : *list) {
    if (inhibitor.what == "idle" && inhibitor.mode == "block" &&
        inhibitor.who == "Velkor Signage Player")
      ++count;
  }
  return count;
}

class PlayerPowerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", kInstance); }
};

TEST_F(PlayerPowerTest, PageFunctionsReachTheSoundServerAndLogind) {
  PrivateSystemBus bus;
  MockLogind logind(bus);
  ASSERT_TRUE(logind.started());
  PulseServerFixture sound;
  ASSERT_TRUE(sound.started());
  ASSERT_TRUE(sound.setSinkVolume(8192));
  ASSERT_TRUE(bus.isTheSystemBus());
  Settings::setString("test-exit-code", "unset");

  PlayerProcess player(testPageArguments(kInstance, "power.html"));
  std::string log;
  ASSERT_NO_FATAL_FAILURE(expectPagePassed(player, 90s, log));
  std::cout << caseLines(log);

  // What the page left behind.
  EXPECT_EQ(sound.sinkVolume(), (std::vector<long>{16384, 16384}));
  auto calls = logind.calls();
  std::vector<std::string> shutdowns;
  for (const auto& call : calls) {
    for (const char* method : {" Reboot ", " PowerOff "}) {
      if (call.find(method) != std::string::npos)
        shutdowns.push_back(call.substr(call.find(method) + 1));
    }
  }
  EXPECT_EQ(shutdowns, (std::vector<std::string>{"Reboot False", "PowerOff False"}));
  EXPECT_NE(log.find("manager::reboot"), std::string::npos);
  EXPECT_NE(log.find("manager::powerOff"), std::string::npos);
  EXPECT_EQ(log.find("InitiateSystemShutdown failed"), std::string::npos);
  // The test's X server has no DPMS: both calls say so and change nothing.
  EXPECT_NE(log.find("[Platform] screenOff"), std::string::npos);
  EXPECT_NE(log.find("[Platform] screenOn"), std::string::npos);
  EXPECT_NE(log.find("[Platform] the X server has no DPMS"), std::string::npos);
  EXPECT_NE(log.find("[VolumeAdjuster] error on SetMasterVolumeLevelScalar"), std::string::npos);
}

// How the player ends.
enum class End { kQuit, kKill };

class PlayerSleepPreventionTest : public PlayerPowerTest,
                                  public ::testing::WithParamInterface<End> {};

TEST_P(PlayerSleepPreventionTest, HeldWhileThePlayerRunsAndGoneAfter) {
  XServer x;
  ASSERT_TRUE(x.open());
  PrivateSystemBus bus;
  MockLogind logind(bus);
  ASSERT_TRUE(logind.started());
  ASSERT_TRUE(bus.isTheSystemBus());
  MessagePipe monitor(std::string("signage") + kInstance, true);
  ASSERT_FALSE(monitor.failed());

  int status = -1;
  runTool({"/usr/bin/xset", "s", "1"}, {}, status);
  ASSERT_EQ(status, 0);
  // The screensaver works: a second without input turns it on.
  resetScreenSaver(x.display());
  ASSERT_TRUE(waitUntil([] { return platform::screenSaverOn(); }, 30s));
  resetScreenSaver(x.display());

  PlayerProcess player({std::string("--instance=") + kInstance});
  ASSERT_TRUE(player.waitForLog("[Platform] System/display sleep prevention enabled", 60s))
      << player.log();
  EXPECT_EQ(idleInhibitors(logind), 1u);
  resetScreenSaver(x.display());
  // Three seconds without input, and the screensaver stays off.
  bool stayedOff = true;
  ASSERT_TRUE(waitUntil(
      [&] {
        stayedOff = stayedOff && !platform::screenSaverOn();
        return serverIdleMs(x.display()) >= 3000;
      },
      30s));
  EXPECT_TRUE(stayedOff);
  EXPECT_FALSE(platform::screenSaverOn());

  if (GetParam() == End::kQuit) {
    bool sent = false;
    for (int i = 0; i < 200 && !sent; ++i) {
      sent = !monitor.send(">QUIT\n");
      if (!sent)
        std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(sent);
    ASSERT_TRUE(player.waitForExit(30s).has_value()) << player.log();
    EXPECT_NE(player.log().find("[Platform] System/display sleep prevention released"),
              std::string::npos);
  } else {
    kill(player.pid(), SIGKILL);
    EXPECT_FALSE(player.waitForExit(30s).has_value());
  }
  EXPECT_TRUE(waitUntil([] { return platform::screenSaverOn(); }, 30s));
  EXPECT_TRUE(waitUntil([&] { return idleInhibitors(logind) == 0; }, 30s));
  resetScreenSaver(x.display());
  runTool({"/usr/bin/xset", "s", "0"}, {}, status);
}

INSTANTIATE_TEST_SUITE_P(Ends,
                         PlayerSleepPreventionTest,
                         ::testing::Values(End::kQuit, End::kKill),
                         [](const auto& info) {
                           return std::string(info.param == End::kQuit ? "Quit" : "Kill");
                         });

}  // namespace
}  // namespace velkor::test
