// Monitor power and the screensaver suspension on the test's own Xvfb. Xvfb has no
// DPMS (nor has any X server available to the tests), so the monitors' switching is
// seen only as refused; the wake-up's null move is seen as input by the server.
#include <gtest/gtest.h>
#include <stdlib.h>

// Xlib after GoogleTest: its macros clash with GoogleTest names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/display_power.h"
#include "platform/screensaver_suspend.h"
#include "platform/x_screensaver.h"
#include "support/wait_until.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;
using platform::DisplayPowerResult;

// The server's idle time in milliseconds.
std::optional<unsigned long> serverIdleMs() {
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  std::optional<unsigned long> idle;
  if (info && XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
    idle = info->idle;
  XFree(info);
  XCloseDisplay(display);
  return idle;
}

// Turns the screensaver off again and counts idle time anew.
void resetScreenSaver() {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XForceScreenSaver(display, ScreenSaverReset);
  XSync(display, False);
  XCloseDisplay(display);
}

TEST(DisplayPower, WithoutDpmsTheMonitorsStayAsTheyAre) {
  EXPECT_EQ(platform::displayPowerOff(), DisplayPowerResult::kNoDpms);
  EXPECT_EQ(platform::displayPowerOn(), DisplayPowerResult::kNoDpms);
}

TEST(DisplayPower, WakingMovesThePointerByNothing) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Window root = 0, child = 0;
  int beforeX = 0, beforeY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &beforeX, &beforeY, &x, &y,
                &mask);
  ASSERT_TRUE(waitUntil([] { return serverIdleMs().value_or(0) >= 1500; }, 30s));
  platform::displayPowerOn();
  // The server took the move as input: its idle time starts again.
  EXPECT_LT(serverIdleMs().value_or(100000), 1000u);
  int afterX = 0, afterY = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &afterX, &afterY, &x, &y,
                &mask);
  EXPECT_EQ(afterX, beforeX);
  EXPECT_EQ(afterY, beforeY);
  XCloseDisplay(display);
}

TEST(DisplayPower, WithoutDisplayNothingIsDone) {
  const std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(platform::displayPowerOff(), DisplayPowerResult::kNoDisplay);
  EXPECT_EQ(platform::displayPowerOn(), DisplayPowerResult::kNoDisplay);
  platform::ScreenSaverSuspension suspension;
  std::string error;
  EXPECT_FALSE(suspension.start(error));
  EXPECT_FALSE(error.empty());
  setenv("DISPLAY", saved.c_str(), 1);
}

TEST(ScreenSaverSuspension, HoldsTheScreensaverOffUntilItEnds) {
  ASSERT_EQ(platform::setScreenSaverTimeout(1), 0);
  // Without the suspension the screensaver comes on after a second of idleness.
  resetScreenSaver();
  ASSERT_TRUE(waitUntil([] { return platform::screenSaverOn(); }, 30s));
  resetScreenSaver();
  {
    platform::ScreenSaverSuspension suspension;
    std::string error;
    ASSERT_TRUE(suspension.start(error)) << error;
    EXPECT_TRUE(suspension.active());
    resetScreenSaver();
    // Three times the time-out without input, and the screensaver stays off.
    ASSERT_TRUE(waitUntil(
        [] {
          EXPECT_FALSE(platform::screenSaverOn());
          return serverIdleMs().value_or(0) >= 3000;
        },
        30s));
    EXPECT_FALSE(platform::screenSaverOn());
  }
  EXPECT_TRUE(waitUntil([] { return platform::screenSaverOn(); }, 30s));
  resetScreenSaver();
  platform::setScreenSaverTimeout(0);
}

}  // namespace
}  // namespace velkor::test
