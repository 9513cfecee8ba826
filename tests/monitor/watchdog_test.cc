// Watchdog: expiry once per arming, the player's texts, and which texts are ignored.
#include "monitor/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/logger.h"

namespace {

using namespace std::chrono_literals;

class WatchdogTest : public ::testing::Test {
 protected:
  WatchdogTest() : watchdog_(1.0) {
    watchdog_.setCallback([this] { ++expiries_; });
  }
  Watchdog watchdog_;
  std::atomic<int> expiries_{0};
};

int countHistory(const std::string& text) {
  int count = 0;
  for (const LogEntry& entry : Logger::snapshot()) {
    if (entry.text.find(text) != std::string::npos)
      ++count;
  }
  return count;
}

TEST_F(WatchdogTest, ArmedWithoutTextExpiresOnceAndDisarms) {
  watchdog_.arm(1.0);
  std::this_thread::sleep_for(4500ms);
  EXPECT_EQ(expiries_, 1);
  watchdog_.arm(1.0);
  std::this_thread::sleep_for(3000ms);
  EXPECT_EQ(expiries_, 2);
}

TEST_F(WatchdogTest, PingsKeepItAliveAndSilenceExpires) {
  watchdog_.arm(30.0);
  watchdog_.process("<START\n");
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(500ms);
    watchdog_.process("<PING");
  }
  EXPECT_EQ(expiries_, 0);
  // The start text set the grace to the ping grace (1 s), not the arming's 30 s.
  std::this_thread::sleep_for(3000ms);
  EXPECT_EQ(expiries_, 1);
}

TEST_F(WatchdogTest, PingBeforeArmingDoesNotArm) {
  watchdog_.process("<PING");
  std::this_thread::sleep_for(3000ms);
  EXPECT_EQ(expiries_, 0);
}

TEST_F(WatchdogTest, StopDisarmsUntilTheNextStart) {
  watchdog_.arm(1.0);
  watchdog_.process("<STOP and anything after it");
  std::this_thread::sleep_for(3000ms);
  EXPECT_EQ(expiries_, 0);
  watchdog_.process("<START");
  std::this_thread::sleep_for(3000ms);
  EXPECT_EQ(expiries_, 1);
}

TEST_F(WatchdogTest, TextsWithoutAKeywordAtIndexOneChangeNothing) {
  const int before = countHistory("[Watchdog] process received");
  const int startsBefore = countHistory("[Watchdog] RECEIVED START");
  // Neither arms: no "<", or another character between "<" and the keyword.
  for (const char* text : {"PING", "START", "", "<xSTART", "< START", ">START"})
    watchdog_.process(text);
  std::this_thread::sleep_for(3000ms);
  EXPECT_EQ(expiries_, 0);
  EXPECT_EQ(countHistory("[Watchdog] process received"), before + 2);
  EXPECT_EQ(countHistory("[Watchdog] RECEIVED START"), startsBefore);
}

TEST_F(WatchdogTest, KeywordsAreTriedInOrderPingStartStop) {
  const int stopsBefore = countHistory("[Watchdog] RECEIVED STOP");
  watchdog_.arm(1.0);
  // Begins with the ping text: a ping, so the watchdog stays armed and expires.
  watchdog_.process("<PINGSTOP");
  std::this_thread::sleep_for(3000ms);
  EXPECT_EQ(expiries_, 1);
  EXPECT_EQ(countHistory("[Watchdog] RECEIVED STOP"), stopsBefore);
}

}  // namespace
