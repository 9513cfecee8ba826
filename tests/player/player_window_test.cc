// The real player under the test X server: its window on the start page, shown only
// after the page has loaded, at the primary monitor's rectangle; the end of the player
// when its web process is killed; and test-mode runs ended by the page's console.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/instance_parameters.h"
#include "common/settings.h"
#include "player_process.h"  // Xlib after GoogleTest: its macros clash with GoogleTest names.

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

// One instance for every run of this program: the settings key is fixed per process.
constexpr char kInstance[] = "5";
const std::string kTitle = std::string("Velkor Signage Player #") + kInstance;
const std::string kInstanceSwitch = std::string("--instance=") + kInstance;
// The start page hands over to the status screen while the page's services are missing:
// the first load that ends is a page of the application.
constexpr char kStartPageLoaded[] = "[LoadHandler] Frame finished loading. URL:  5 https://player/";

class PlayerWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", kInstance); }
};

// The colour of a pixel of the root window, from a screenshot taken with import.
struct Rgb {
  int r = -1, g = -1, b = -1;
};
Rgb screenshotPixel(int x, int y) {
  std::string file = (makeTempDir("shot") / "root.png").string();
  std::string take = "import -window root '" + file + "'";
  if (std::system(take.c_str()) != 0) {
    return {};
  }
  std::string read = "convert '" + file + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," +
                     std::to_string(y) + "}.r)] %[fx:int(255*p{" + std::to_string(x) + "," +
                     std::to_string(y) + "}.g)] %[fx:int(255*p{" + std::to_string(x) + "," +
                     std::to_string(y) + "}.b)]' info:";
  FILE* pipe = popen(read.c_str(), "r");
  Rgb pixel;
  if (pipe) {
    if (fscanf(pipe, "%d %d %d", &pixel.r, &pixel.g, &pixel.b) != 3) {
      pixel = {};
    }
    pclose(pipe);
  }
  return pixel;
}

TEST_F(PlayerWindowTest, OpensHiddenOnTheStartPageAndShowsAfterTheLoad) {
  XServer x;
  ASSERT_TRUE(x.open()) << "needs the test X server (DISPLAY)";
  PlayerProcess player({kInstanceSwitch});
  ASSERT_GT(player.pid(), 0);

  ASSERT_TRUE(player.waitForLog("[ClientManager] ctor", 30s)) << player.log();
  EXPECT_NE(player.log().find("[SignagePlayerClient] ctor https://player/index.html"),
            std::string::npos);
  // Until the first load has ended the window exists unmapped. The window state is read
  // before the log, so a mapped window with no load end logged yet was shown too early.
  bool sawHidden = false;
  bool shownEarly = false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool loaded = false;
  while (!loaded && std::chrono::steady_clock::now() < deadline) {
    XWindowState state = x.window(kTitle);
    loaded = player.log().find(kStartPageLoaded) != std::string::npos;
    sawHidden = sawHidden || (state.found && !state.viewable);
    shownEarly = shownEarly || (state.viewable && !loaded);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(loaded) << player.log();
  EXPECT_TRUE(sawHidden) << player.log();
  EXPECT_FALSE(shownEarly) << player.log();

  XWindowState shown;
  for (int i = 0; i < 400 && !shown.viewable; ++i) {
    std::this_thread::sleep_for(25ms);
    shown = x.window(kTitle);
  }
  ASSERT_TRUE(shown.viewable) << player.log();
  // With nothing stored the window with its frame is the default rectangle: centred,
  // half the primary monitor (the whole test screen).
  EXPECT_EQ(shown.frameX, x.screenWidth() / 4);
  EXPECT_EQ(shown.frameY, x.screenHeight() / 4);
  EXPECT_EQ(shown.frameWidth, x.screenWidth() / 2);
  EXPECT_EQ(shown.frameHeight, x.screenHeight() / 2);
  // No minimise or maximise for the player window: its hints offer resize, move and
  // close only.
  EXPECT_EQ(x.motifFunctions(kTitle), 2 | 4 | 32);

  // The application is drawn: above the status screen's icon its dark blue gradient
  // shows, neither the window's black nor white. The first paint may trail the map.
  Rgb pixel;
  for (int i = 0; i < 40; ++i) {
    x.activate(kTitle);
    pixel = screenshotPixel(shown.x + shown.width / 2, shown.y + shown.height / 5);
    if (pixel.b > pixel.r + 10) {
      break;
    }
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_GT(pixel.b, pixel.r + 10) << pixel.r << "," << pixel.g << "," << pixel.b;
  EXPECT_GT(pixel.r + pixel.g + pixel.b, 30);
  EXPECT_LT(pixel.r + pixel.g + pixel.b, 300);
}

TEST_F(PlayerWindowTest, KilledWebProcessEndsThePlayerWithRenderCrash) {
  // A start page that stays where it is: the application's own one moves on to its
  // status screen while the page's services are missing, and only a renderer that shows
  // the start page counts as the player's.
  std::filesystem::path folder = privatePlayerFolder("player-crash");
  std::filesystem::create_directories(folder / "html");
  std::ofstream(folder / "html" / "index.html") << "<!doctype html><p>start page</p>";
  PlayerProcess player({kInstanceSwitch}, folder);
  ASSERT_GT(player.pid(), 0);
  ASSERT_TRUE(player.waitForLog(kStartPageLoaded, 60s)) << player.log();
  EXPECT_NE(player.log().find("serving from filesystem override:  index.html"), std::string::npos)
      << player.log();
  std::vector<pid_t> web = player.webProcesses();
  ASSERT_EQ(web.size(), 1u) << player.log();
  ASSERT_EQ(kill(web[0], SIGKILL), 0);

  std::optional<int> code = player.waitForExit(30s);
  ASSERT_TRUE(code.has_value()) << web[0] << "\n" << player.log();
  EXPECT_EQ(*code, 1);
  std::string log = player.log();
  EXPECT_NE(log.find("[SignagePlayerClient] Main renderer process died, let's restart"),
            std::string::npos);
  EXPECT_NE(log.find("[INFO] [ClientManager] SetIsRestarting\n"), std::string::npos);
  EXPECT_EQ(Settings::getString("stopReason"), "render-crash");
}

TEST_F(PlayerWindowTest, AnInterruptReachingTheWebProcessLeavesThePageAlone) {
  // Ctrl+C in a terminal interrupts the whole process group, WebKit's processes too: the
  // page's process stays until the player itself ends.
  std::filesystem::path folder = privatePlayerFolder("player-interrupt");
  std::filesystem::create_directories(folder / "html");
  std::ofstream(folder / "html" / "index.html") << "<!doctype html><p>start page</p>";
  PlayerProcess player({kInstanceSwitch}, folder);
  ASSERT_TRUE(player.waitForLog(kStartPageLoaded, 60s)) << player.log();
  std::vector<pid_t> web = player.webProcesses();
  ASSERT_EQ(web.size(), 1u) << player.log();
  ASSERT_EQ(kill(web[0], SIGINT), 0);

  EXPECT_FALSE(player.waitForExit(3s).has_value()) << player.log();
  EXPECT_EQ(kill(web[0], 0), 0) << player.log();
  EXPECT_EQ(player.log().find("Main renderer process died"), std::string::npos) << player.log();
}

TEST_F(PlayerWindowTest, ClosingThePlayerStoresWhereItsWindowWas) {
  XServer x;
  ASSERT_TRUE(x.open()) << "needs the test X server (DISPLAY)";
  for (const char* name : {"left", "top", "width", "height"}) {
    Settings::setInt64(name, 0);
  }
  std::filesystem::path folder = privatePlayerFolder("player-geometry");
  std::filesystem::create_directories(folder / "html");
  std::ofstream(folder / "html" / "index.html") << "<!doctype html><p>start page</p>";
  PlayerProcess player({kInstanceSwitch}, folder);
  XWindowState shown;
  for (int i = 0; i < 800 && !shown.viewable; ++i) {
    std::this_thread::sleep_for(25ms);
    shown = x.window(kTitle);
  }
  ASSERT_TRUE(shown.viewable) << player.log();
  // The user moves the window; closing the player keeps the new place.
  std::string move = "xdotool search --name '^" + kTitle + "$' windowmove 100 120";
  ASSERT_EQ(std::system(move.c_str()), 0);
  for (int i = 0; i < 200 && (shown.frameX != 100 || shown.frameY != 120); ++i) {
    std::this_thread::sleep_for(25ms);
    shown = x.window(kTitle);
  }
  ASSERT_EQ(shown.frameX, 100);
  ASSERT_EQ(shown.frameY, 120);
  std::vector<pid_t> web = player.webProcesses();
  ASSERT_EQ(web.size(), 1u) << player.log();
  ASSERT_EQ(kill(web[0], SIGKILL), 0);
  ASSERT_TRUE(player.waitForExit(30s).has_value()) << player.log();

  EXPECT_NE(player.log().find("[WindowManager] saveWindowGeometry saving"), std::string::npos)
      << player.log();
  EXPECT_EQ(Settings::getInt64("left"), 100);
  EXPECT_EQ(Settings::getInt64("top"), 120);
  EXPECT_EQ(Settings::getInt64("width"), shown.frameWidth);
  EXPECT_EQ(Settings::getInt64("height"), shown.frameHeight);
}

TEST_F(PlayerWindowTest, KilledWebProcessOfAnotherPageIsOnlyLogged) {
  Settings::setString("stopReason", "");
  PlayerProcess player({kInstanceSwitch, "--test-url=data:text/html,<p>other page</p>"});
  ASSERT_TRUE(player.waitForLog("[LoadHandler] Frame finished loading.", 60s)) << player.log();
  std::vector<pid_t> web = player.webProcesses();
  ASSERT_EQ(web.size(), 1u) << player.log();
  ASSERT_EQ(kill(web[0], SIGKILL), 0);

  ASSERT_TRUE(player.waitForLog("[SignagePlayerClient] Sub-renderer process died for ", 30s))
      << player.log();
  EXPECT_NE(player.log().find("died for  data:text/html,<p>other page</p> , ignoring"),
            std::string::npos)
      << player.log();
  EXPECT_FALSE(player.waitForExit(1s).has_value());
  EXPECT_NE(Settings::getString("stopReason"), "render-crash");
}

TEST_F(PlayerWindowTest, TestModeRunEndsWithTheSuiteAndStoresItsExitCode) {
  struct Case {
    std::string query;
    std::string exitCode;
  };
  for (const Case& c : {Case{"", "0"}, Case{"?failed=2", "1"}}) {
    SCOPED_TRACE(c.query);
    Settings::setString("test-exit-code", "unset");
    PlayerProcess player(
        {kInstanceSwitch, "--test-mode", "--test-url=https://player/test/complete.html" + c.query});
    std::optional<int> code = player.waitForExit(60s);
    ASSERT_TRUE(code.has_value()) << player.log();
    EXPECT_EQ(*code, 0) << player.log();
    std::string log = player.log();
    EXPECT_NE(log.find("[ClientManager] test mode: loading  https://player/test/complete.html"),
              std::string::npos);
    EXPECT_NE(log.find("[SignagePlayerClient] Test suite complete, shutting down"),
              std::string::npos);
    EXPECT_EQ(Settings::getString("test-exit-code"), c.exitCode);
  }
}

TEST_F(PlayerWindowTest, CompletionLineOutsideTestModeIsOnlyLogged) {
  Settings::setString("test-exit-code", "unset");
  PlayerProcess player({kInstanceSwitch,
                        "--test-url=data:text/html,<script>console.log('__TEST_COMPLETE__ "
                        "{\"failed\":0}')</script>"});
  ASSERT_TRUE(player.waitForLog("[Console] __TEST_COMPLETE__ {\"failed\":0}", 60s)) << player.log();
  EXPECT_FALSE(player.waitForExit(2s).has_value());
  EXPECT_EQ(player.log().find("Test suite complete"), std::string::npos);
  EXPECT_EQ(Settings::getString("test-exit-code"), "unset");
}

}  // namespace
}  // namespace velkor::test
