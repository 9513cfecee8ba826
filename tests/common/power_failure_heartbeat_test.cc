// The power-failure heartbeat on the engine's real I/O thread and the real store.
#include "common/power_failure_heartbeat.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "common/settings.h"
#include "common/stop_reason.h"
#include "engine/thread_registry.h"
#include "support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

class TestApp : public CefApp {
  IMPLEMENT_REFCOUNTING(TestApp);
};

std::vector<std::string> linesSince(size_t mark) {
  const auto history = Logger::snapshot();
  std::vector<std::string> lines;
  for (size_t i = mark; i < history.size(); ++i)
    lines.push_back(history[i].text.substr(history[i].text.find(' ') + 1));
  return lines;
}

size_t countLine(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class PowerFailureHeartbeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", velkor::test::makeTempDir("heartbeat").c_str(), 1);
  }
  void TearDown() override { engine::stopIoThread(); }
};

TEST_F(PowerFailureHeartbeatTest, BeatsEveryTenSecondsOnTheIoThreadHoldingTheApp) {
  ASSERT_TRUE(engine::startIoThread());
  CefRefPtr<TestApp> app = new TestApp;
  Settings::setString("stopReason", "clean-quit");
  StopReason::saveLastStopReason();
  appStartTime() = Clock::now();

  const size_t mark = Logger::snapshot().size();
  const auto start = Clock::now();
  Platform::writePowerFailure(app);
  EXPECT_EQ(Settings::getString("stopReason"), "power-failure");
  EXPECT_EQ(Settings::getInt64("stopAppUptime"), 0);
  EXPECT_EQ(linesSince(mark).front(), "[INFO] [Platform] write power-failure");
  // The posted task holds a reference.
  EXPECT_FALSE(app->HasOneRef());

  // The next beat runs on the I/O thread and finds the reason stored.
  const std::string refusal =
      "[INFO] [StopReason] not writting power-failure because we already have stopReason "
      "power-failure";
  while (countLine(linesSince(mark), refusal) == 0 &&
         Clock::now() - start < std::chrono::seconds(15))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto elapsed = Clock::now() - start;
  const auto lines = linesSince(mark);
  EXPECT_EQ(countLine(lines, refusal), 1u);
  EXPECT_EQ(countLine(lines, "[INFO] [Platform] write power-failure"), 2u);
  EXPECT_GE(elapsed, std::chrono::milliseconds(Platform::kPowerFailureIntervalMs));
  EXPECT_EQ(countLine(lines, "[ERROR] [Platform] post task failed"), 0u);
  EXPECT_EQ(Settings::getString("stopReason"), "power-failure");

  // Stopping the I/O thread drops the waiting beat and its reference.
  engine::stopIoThread();
  EXPECT_TRUE(app->HasOneRef());
}

TEST_F(PowerFailureHeartbeatTest, FailedPostEndsTheCycle) {
  CefRefPtr<TestApp> app = new TestApp;
  Settings::setString("stopReason", "render-crash");
  const size_t mark = Logger::snapshot().size();
  Platform::writePowerFailure(app);  // no I/O thread running
  EXPECT_EQ(linesSince(mark), (std::vector<std::string>{
                                  "[INFO] [Platform] write power-failure",
                                  "[INFO] [Settings] read REG_SZ  stopReason  =  render-crash",
                                  "[INFO] [StopReason] not writting power-failure because we "
                                  "already have stopReason render-crash",
                                  "[ERROR] [Platform] post task failed",
                              }));
  EXPECT_TRUE(app->HasOneRef());
  EXPECT_EQ(Settings::getString("stopReason"), "render-crash");
}

}  // namespace
