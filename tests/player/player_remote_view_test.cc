// Remote view in the real player: the test page capture.html (tests/cef-api) in a
// player window that covers the whole desktop, on the test's own Xvfb (one 1920 x 1080
// screen) and on the dummy Xorg with two 1920 x 1080 outputs side by side. The page
// fetches the live screenshot, decodes it and drives the desktop through cef.input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/instance_parameters.h"
#include "common/settings.h"
#include "support/dummy_x_server.h"
#include "test_page.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

constexpr char kInstance[] = "2";

class PlayerRemoteViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", kInstance); }

  // Runs the page in a player window over the whole desktop of $DISPLAY.
  void runPage(int width, int height) {
    for (const char* name : {"fullScreen", "frameless", "windowed", "managed", "forceGeometry"})
      Settings::setInt64(name, 0);
    Settings::setBool("extendedFullScreen", true);
    Settings::setString("test-exit-code", "unset");
    PlayerProcess player(testPageArguments(
        kInstance,
        "capture.html?width=" + std::to_string(width) + "&height=" + std::to_string(height)));
    std::string log;
    ASSERT_NO_FATAL_FAILURE(expectPagePassed(player, 150s, log));
    EXPECT_NE(log.find("[RemoteViewManager] screenCapture not started"), std::string::npos);
    EXPECT_NE(log.find("[ContentResourceProvider] screenshot capture returned no data"),
              std::string::npos);
    // Typed text never reaches the log.
    EXPECT_EQ(log.find("Hello"), std::string::npos);
  }
};

TEST_F(PlayerRemoteViewTest, OneScreen) {
  runPage(1920, 1080);
}

TEST_F(PlayerRemoteViewTest, TwoOutputsSideBySide) {
  DummyXServer server;
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  ASSERT_TRUE(server.twoMonitors());
  ASSERT_TRUE(server.waitForMonitors(2));
  const std::string own = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  setenv("DISPLAY", server.display().c_str(), 1);
  runPage(3840, 1080);
  setenv("DISPLAY", own.c_str(), 1);
}

}  // namespace
}  // namespace velkor::test
