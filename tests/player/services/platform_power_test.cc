// Sleep prevention in this process against a mock logind on a private system bus and the
// test's own X server: what it holds, what it logs when a half is missing, and that only
// the browser process type takes part.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "player/services/platform_power.h"
#include "support/log_mark.h"
#include "support/system_bus_fixture.h"
#include "support/test_env.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

size_t inhibitorCount(const MockLogind& logind) {
  auto list = logind.inhibitors();
  return list ? list->size() : static_cast<size_t>(-1);
}

TEST(SleepPrevention, TheBrowserHoldsTheIdleInhibitorUntilReleased) {
  PrivateSystemBus bus;
  MockLogind logind(bus);
  ASSERT_TRUE(logind.started());
  ASSERT_TRUE(bus.isTheSystemBus());

  LogMark mark;
  Platform::enableSleepPrevention(ProcessType::Renderer);
  Platform::releaseSleepPrevention(ProcessType::Renderer);
  EXPECT_FALSE(mark.has("[Platform]"));
  EXPECT_EQ(inhibitorCount(logind), 0u);

  Platform::enableSleepPrevention(ProcessType::Browser);
  EXPECT_TRUE(mark.has("[Platform] System/display sleep prevention enabled"));
  auto list = logind.inhibitors();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].what, "idle");
  EXPECT_EQ((*list)[0].mode, "block");
  EXPECT_EQ((*list)[0].who, "Velkor Signage Player");

  Platform::releaseSleepPrevention(ProcessType::Browser);
  EXPECT_TRUE(mark.has("[Platform] System/display sleep prevention released"));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (inhibitorCount(logind) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(inhibitorCount(logind), 0u);
}

TEST(SleepPrevention, MissingHalvesAreNamedInTheWarning) {
  const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  const std::string nowhere = "unix:path=" + (makeTempDir("no-bus") / "bus").string();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str(), 1);

  LogMark mark;
  Platform::enableSleepPrevention(ProcessType::Browser);
  EXPECT_TRUE(
      mark.has("[Platform] SetThreadExecutionState failed to prevent sleep display: cannot open "
               "the X display; system: no system bus"));
  EXPECT_FALSE(mark.has("sleep prevention enabled"));
  Platform::releaseSleepPrevention(ProcessType::Browser);
  EXPECT_TRUE(mark.has("[Platform] System/display sleep prevention released"));
  setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
}  // namespace velkor::test
