// The platform functions in the real player: the test-mode page platform.html checks the
// machine's facts against what this program reads itself (handed over in the settings
// store), "quit" sent by the settings dialog closes the dialog alone, the page's "hide"
// and "show" unmap and map the player window, and "restart" ends the player with exit
// code 1 and the stop reason "clean-restart", after which the real monitor starts it again.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "common/instance_parameters.h"
#include "common/settings.h"
#include "monitor_process.h"
#include "support/command_output.h"
#include "support/envelope_receiver.h"
#include "support/wait_until.h"
#include "test_page.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

constexpr char kInstance[] = "2";

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string cpuModelName() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("model name", 0) == 0)
      return line.substr(line.find(':') + 2);
  }
  return "";
}

std::string osName() {
  std::string pretty = "Linux";
  std::ifstream in("/etc/os-release");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("PRETTY_NAME=\"", 0) == 0)
      pretty = line.substr(13, line.size() - 14);
  }
  const std::string machine = commandOutput("uname -m");
  return pretty + (machine == "x86_64\n" ? " x86_64" : "");
}

// The monitors as xrandr lists them: "WxH" each, and the rectangle that spans them all.
void xrandrMonitors(std::string& screens, std::string& desktop) {
  const std::string out = commandOutput("xrandr --listactivemonitors");
  const std::regex geometry(R"((\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+))");
  long left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  screens.clear();
  for (std::sregex_iterator it(out.begin(), out.end(), geometry), end; it != end; ++it) {
    const long w = std::stol((*it)[1]), h = std::stol((*it)[2]);
    const long x = std::stol((*it)[3]), y = std::stol((*it)[4]);
    screens += (screens.empty() ? "" : ",") + std::to_string(w) + "x" + std::to_string(h);
    left = any ? std::min(left, x) : x;
    top = any ? std::min(top, y) : y;
    right = any ? std::max(right, x + w) : x + w;
    bottom = any ? std::max(bottom, y + h) : y + h;
    any = true;
  }
  desktop = std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(right - left) +
            "," + std::to_string(bottom - top);
}

class PlayerPlatformTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", kInstance); }
};

TEST_F(PlayerPlatformTest, PlatformPagePassesWithThisMachinesFacts) {
  Settings::setString("test-exit-code", "unset");
  Settings::setString("test-cpu", cpuModelName());
  Settings::setString("test-os", osName());
  Settings::setString("test-vendor", firstLine("/sys/class/dmi/id/sys_vendor"));
  Settings::setString("test-product", firstLine("/sys/class/dmi/id/product_name"));
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  Settings::setString("test-uptime-ms", std::to_string(static_cast<long long>(uptime * 1000)));
  std::string screens, desktop;
  xrandrMonitors(screens, desktop);
  ASSERT_FALSE(screens.empty());
  Settings::setString("test-screens", screens);
  Settings::setString("test-desktop", desktop);

  PlayerProcess player(testPageArguments(kInstance, "platform.html"));
  std::string log;
  ASSERT_NO_FATAL_FAILURE(expectPagePassed(player, 120s, log));
  ASSERT_NE(log.find("[SignagePlayerClient] Test suite complete, shutting down"), std::string::npos)
      << log;
  // The detach event and the getDiagnostics requests reached their handlers.
  EXPECT_NE(log.find("[MessageRenderer] dispatching event ' detach '"), std::string::npos) << log;
  EXPECT_NE(log.find("[RendererApp] diagnostics"), std::string::npos) << log;
}

// The player page opens the settings dialog, whose page quits at once; the player page
// then quits the player once the test has seen the dialog go.
constexpr char kOpenerPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#123">
<script>
  console.log('PAGE READY');
  window.open('https://player/playersettings.html');
  (function poll() {
    fetch('quit-player', {cache: 'no-store'}).then(
        function (r) {
          if (!r.ok) return setTimeout(poll, 100);
          console.log('PLAYER QUITS');
          cef.system.quit();
        },
        function () { setTimeout(poll, 100); });
  })();
</script></body></html>)";

constexpr char kQuittingDialog[] = R"(<!doctype html>
<html><body><script>
  console.log('DIALOG QUITS');
  cef.system.quit();
</script></body></html>)";

TEST_F(PlayerPlatformTest, QuitFromTheDialogClosesOnlyTheDialog) {
  const std::filesystem::path folder = privatePlayerFolder("player-dialog-quit");
  std::filesystem::create_directories(folder / "html");
  std::ofstream(folder / "html" / "index.html") << kOpenerPage;
  std::ofstream(folder / "html" / "playersettings.html") << kQuittingDialog;
  PlayerProcess player({std::string("--instance=") + kInstance}, folder);
  ASSERT_GT(player.pid(), 0);
  ASSERT_TRUE(player.waitForLog("[DialogClient] ctor https://player/playersettings.html", 60s))
      << player.log();
  ASSERT_TRUE(player.waitForLog("[DialogClient] OnBeforeClose", 30s)) << player.log();
  const std::string afterDialog = player.log();
  EXPECT_EQ(afterDialog.find("[SignagePlayerClient] OnBeforeClose"), std::string::npos)
      << afterDialog;
  EXPECT_EQ(afterDialog.find("[ClientImpl] Unknown browser message quit"), std::string::npos);
  EXPECT_FALSE(player.waitForExit(0ms).has_value()) << afterDialog;

  // The player page is still served: its own quit ends the program.
  std::ofstream(folder / "html" / "quit-player") << "yes";
  ASSERT_TRUE(player.waitForLog("[Console] PLAYER QUITS", 30s)) << player.log();
  ASSERT_TRUE(player.waitForLog("[SignagePlayerClient] OnBeforeClose", 30s)) << player.log();
  EXPECT_TRUE(player.waitForExit(30s).has_value()) << player.log();
}

// The dialog's page saves new window settings: the dialog closes before they are applied
// to the player window and stored.
constexpr char kSavingDialog[] = R"(<!doctype html>
<html><body><script>
  console.log('DIALOG SAVES');
  cef.display.saveWindowSettings({mode: 'window', rect: [40, 30, 640, 480],
                                  forced_geometry: true, managed: false});
</script></body></html>)";

TEST_F(PlayerPlatformTest, SaveWindowSettingsFromTheDialogClosesItThenAppliesAndStores) {
  Settings::setBool("forceGeometry", false);
  const std::filesystem::path folder = privatePlayerFolder("player-dialog-save");
  std::filesystem::create_directories(folder / "html");
  std::ofstream(folder / "html" / "index.html") << kOpenerPage;
  std::ofstream(folder / "html" / "playersettings.html") << kSavingDialog;
  PlayerProcess player({std::string("--instance=") + kInstance}, folder);
  ASSERT_GT(player.pid(), 0);
  ASSERT_TRUE(player.waitForLog("[WindowManager] saveSettings", 60s)) << player.log();
  ASSERT_TRUE(player.waitForLog("[DialogClient] OnBeforeClose", 30s)) << player.log();
  const std::string log = player.log();
  const size_t got = log.find("[PlatformRenderer] got message  saveWindowSettings");
  const size_t closed = log.find("[ClientManager] ClosePlayerSettings", got);
  const size_t applied = log.find("[WindowManager] applySettings", closed);
  const size_t saved = log.find("[WindowManager] saveSettings", applied);
  EXPECT_NE(got, std::string::npos) << log;
  EXPECT_NE(closed, std::string::npos) << log;
  EXPECT_NE(applied, std::string::npos) << log;
  EXPECT_NE(saved, std::string::npos) << log;
  EXPECT_TRUE(Settings::getBool("windowed"));
  EXPECT_TRUE(Settings::getBool("forceGeometry"));
  EXPECT_EQ(Settings::getInt64("left"), 40);
  EXPECT_EQ(Settings::getInt64("width"), 640);
  EXPECT_FALSE(player.waitForExit(0ms).has_value()) << log;
}

// The player page hides its window once the test has written "hide-now" and shows it
// again once it has written "show-now".
constexpr char kHideShowPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#123">
<script>
  console.log('PAGE READY');
  function when(file, then) {
    fetch(file, {cache: 'no-store'}).then(
        function (r) { if (r.ok) then(); else setTimeout(function () { when(file, then); }, 100); },
        function () { setTimeout(function () { when(file, then); }, 100); });
  }
  when('hide-now', function () {
    cef.display.hide();
    console.log('HIDE SENT');
    when('show-now', function () {
      cef.display.show();
      console.log('SHOW SENT');
    });
  });
</script></body></html>)";

TEST_F(PlayerPlatformTest, HideUnmapsThePlayerWindowAndShowMapsItAgain) {
  XServer x;
  ASSERT_TRUE(x.open()) << "needs the test X server (DISPLAY)";
  const std::string title = std::string("Velkor Signage Player #") + kInstance;
  const std::filesystem::path folder = privatePlayerFolder("player-hide-show");
  std::filesystem::create_directories(folder / "html");
  std::ofstream(folder / "html" / "index.html") << kHideShowPage;
  PlayerProcess player({std::string("--instance=") + kInstance}, folder);
  ASSERT_GT(player.pid(), 0);
  ASSERT_TRUE(player.waitForLog("[Console] PAGE READY", 60s)) << player.log();
  ASSERT_TRUE(waitUntil([&] { return x.window(title).viewable; }, 20s)) << player.log();
  const Window shownId = x.windowId(title);

  std::ofstream(folder / "html" / "hide-now") << "yes";
  ASSERT_TRUE(player.waitForLog("[ClientManager] HidePlayerWindow", 30s)) << player.log();
  XWindowState hidden;
  EXPECT_TRUE(waitUntil(
      [&] {
        hidden = x.window(title);
        return hidden.found && !hidden.viewable;
      },
      20s))
      << "found " << hidden.found << " viewable " << hidden.viewable << "\n"
      << player.log();
  // Hidden, not closed: the same window, and the player runs on.
  EXPECT_EQ(x.windowId(title), shownId);
  EXPECT_FALSE(player.waitForExit(0ms).has_value()) << player.log();

  std::ofstream(folder / "html" / "show-now") << "yes";
  ASSERT_TRUE(player.waitForLog("[ClientManager] ShowPlayerWindow", 30s)) << player.log();
  XWindowState shown;
  EXPECT_TRUE(waitUntil(
      [&] {
        shown = x.window(title);
        return shown.viewable;
      },
      20s))
      << player.log();
  EXPECT_EQ(x.windowId(title), shownId);
  EXPECT_GT(shown.width, 0);
  EXPECT_FALSE(player.waitForExit(0ms).has_value()) << player.log();
}

// A player page that asks for a restart 2.5 s after it has loaded.
constexpr char kRestartPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#123"><script>
  console.log('PAGE READY');
  setTimeout(function () { console.log('RESTART SENT'); cef.system.restart(); }, 2500);
</script></body></html>)";

// "restart" ends the player with exit code 1 (the monitor starts such a player again) and
// records "clean-restart" with the browser process's uptime; the clean quit at the end
// does not replace it.
TEST_F(PlayerPlatformTest, RestartExitsWithCodeOneAndRecordsACleanRestart) {
  Settings::setString("stopReason", "");
  Settings::setString("stopTs", "");
  Settings::setInt64("stopAppUptime", -1);
  const std::filesystem::path folder = privatePlayerFolder("player-restart");
  std::filesystem::create_directories(folder / "html");
  std::ofstream(folder / "html" / "index.html") << kRestartPage;
  const auto started = std::chrono::steady_clock::now();
  PlayerProcess player({std::string("--instance=") + kInstance}, folder);
  ASSERT_GT(player.pid(), 0);
  ASSERT_TRUE(player.waitForLog("[Console] RESTART SENT", 60s)) << player.log();
  std::optional<int> code = player.waitForExit(60s);
  const auto ran =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  const std::string log = player.log();
  ASSERT_TRUE(code.has_value()) << log;
  EXPECT_EQ(*code, 1) << log;
  EXPECT_NE(log.find("[PlatformRenderer] got message  restart"), std::string::npos) << log;
  EXPECT_NE(log.find("[Player] restart requested, exiting 1"), std::string::npos) << log;
  EXPECT_EQ(Settings::getString("stopReason"), "clean-restart") << log;
  // The page asked 2.5 s after it loaded, within the time this test has watched.
  const int64_t uptime = Settings::getInt64("stopAppUptime");
  EXPECT_GE(uptime, 2) << log;
  EXPECT_LE(uptime, ran) << log;
  EXPECT_TRUE(std::regex_match(Settings::getString("stopTs"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << Settings::getString("stopTs");
}

// Under the real monitor the restarted player is started again, as a run of its own
// that the monitor does not count as a crash.
TEST_F(PlayerPlatformTest, RestartedPlayerIsStartedAgainByTheMonitor) {
  Settings::setString("velkor-test-restarted", "");
  setenv("VELKOR_MONITOR_RELAUNCH_DELAY", "1", 1);
  MonitorProcess monitor(testPageArguments(kInstance, "restart.html"));
  unsetenv("VELKOR_MONITOR_RELAUNCH_DELAY");
  ASSERT_TRUE(monitor.waitForCount("[Monitor] player exited cleanly()", 1, 180s)) << monitor.log();
  const std::string log = monitor.log();
  const size_t first = log.find("[Console] velkor-restart-first-run");
  const size_t exited = log.find("[Monitor] Player exited with code  1", first);
  const size_t requested = log.find("[Monitor] player requested restart, restarting it in", exited);
  const size_t second = log.find("[Console] velkor-restart-second-run", requested);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(exited, std::string::npos) << log;
  EXPECT_NE(requested, std::string::npos) << log;
  EXPECT_NE(second, std::string::npos) << log;
  EXPECT_EQ(countOf(log, "[Console] velkor-restart-first-run"), 1u) << log;
  const std::vector<pid_t> players = monitor.players();
  ASSERT_EQ(players.size(), 2u) << log;
  EXPECT_NE(players[0], players[1]);
  // The second run is not started as a crash loop, and found the restart recorded.
  const size_t secondLaunch = log.find("[Monitor] about to createprocess",
                                       log.find("[Monitor] about to createprocess") + 1);
  ASSERT_NE(secondLaunch, std::string::npos) << log;
  const std::string line = log.substr(secondLaunch, log.find('\n', secondLaunch) - secondLaunch);
  EXPECT_NE(line.find("--crash-loop=false"), std::string::npos) << line;
  EXPECT_EQ(Settings::getString("lastStopReason"), "clean-restart");
}

// A page that runs one test fault through the script actions and then tells where it is.
std::string faultPage(const char* script) {
  return std::string(R"(<!doctype html>
<html><body style="margin:0;background:#123"><script>
  console.log('PAGE READY');
  cef.system.executeAction({t: 'exec', script: ')") +
         script + R"('}).then(
      () => setTimeout(() => console.log('STILL AT ' + location.href), 1000),
      (e) => console.log('ACTION FAILED ' + e));
</script></body></html>)";
}

constexpr char kQuietPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#123"><script>
  console.log('PAGE READY');
</script></body></html>)";

// "crash" ends the browser process by a segmentation fault; the crash client reports it
// at the next start.
TEST_F(PlayerPlatformTest, CrashEndsTheBrowserProcessAndIsReportedAtTheNextStart) {
  EnvelopeReceiver receiver;
  setenv("VELKOR_SENTRY_DSN", receiver.dsn().c_str(), 1);
  const std::filesystem::path folder = privatePlayerFolder("player-crash");
  std::filesystem::create_directories(folder / "html");
  std::ofstream(folder / "html" / "index.html") << faultPage("__CRASH__");
  {
    PlayerProcess player({std::string("--instance=") + kInstance}, folder);
    ASSERT_GT(player.pid(), 0);
    std::optional<int> signal = player.waitForSignal(90s);
    ASSERT_TRUE(signal.has_value()) << player.log();
    EXPECT_EQ(*signal, SIGSEGV) << player.log();
    EXPECT_NE(player.log().find("manager::crash"), std::string::npos) << player.log();
  }
  std::ofstream(folder / "html" / "index.html") << kQuietPage;
  PlayerProcess next({std::string("--instance=") + kInstance}, folder);
  unsetenv("VELKOR_SENTRY_DSN");
  ASSERT_GT(next.pid(), 0);
  nlohmann::json event = receiver.waitForItem(
      "event",
      [](const nlohmann::json& e) {
        return e.value("level", "") == "fatal" &&
               e["exception"]["values"][0]["mechanism"]["meta"]["signal"]["number"] == SIGSEGV;
      },
      90s);
  EXPECT_FALSE(event.is_null()) << next.log();
}

// "crashGpu" and "hangGpu" act on WebKit's GPU process alone: the page stays where it is.
TEST_F(PlayerPlatformTest, GpuFaultsLeaveThePageWhereItIs) {
  struct Case {
    const char* script;
    const char* acted;
    const char* none;
  };
  const Case cases[] = {
      {"__CRASH_GPU__", "[PlatformRenderer] crashGpu: killed GPU process",
       "[PlatformRenderer] crashGpu: no GPU process runs"},
      {"__HANG_GPU__", "[PlatformRenderer] hangGpu: stopped GPU process",
       "[PlatformRenderer] hangGpu: no GPU process runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::filesystem::path folder = privatePlayerFolder("player-gpu-fault");
    std::filesystem::create_directories(folder / "html");
    std::ofstream(folder / "html" / "index.html") << faultPage(c.script);
    PlayerProcess player({std::string("--instance=") + kInstance}, folder);
    ASSERT_GT(player.pid(), 0);
    ASSERT_TRUE(player.waitForLog("[Console] STILL AT https://player/", 90s)) << player.log();
    const std::string log = player.log();
    EXPECT_TRUE(log.find(c.acted) != std::string::npos || log.find(c.none) != std::string::npos)
        << log;
    EXPECT_EQ(log.find("gpucrash"), std::string::npos) << log;
    EXPECT_EQ(log.find("gpuhang"), std::string::npos) << log;
    EXPECT_FALSE(player.waitForExit(0ms).has_value()) << log;
  }
}

}  // namespace
}  // namespace velkor::test
