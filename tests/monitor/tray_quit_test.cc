// The monitor's tray icon on a real tray host (trayer) under an X server of the test's
// own: its tip, a dismissed menu, and Quit clicked with the pointer, which makes the
// player quit over the pipe and the monitor end after it. Instance "06".
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <thread>

#include "common/instance_parameters.h"
#include "common/settings.h"
#include "monitor/monitor_harness.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& argv, const std::string& display, int outFd = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!display.empty())
      setenv("DISPLAY", display.c_str(), 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (outFd >= 0)
      dup2(outFd, 3);
    std::vector<char*> raw;
    for (const std::string& arg : argv)
      raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    _exit(127);
  }
  return pid;
}

// Output of a command run on `display`, trimmed.
std::string run(const std::string& command, const std::string& display) {
  const std::string full = "DISPLAY=" + display + " " + command + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(full.c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe))
      out += buffer.data();
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometryOf(const std::string& window, const std::string& display) {
  Geometry g;
  std::istringstream lines(run("xdotool getwindowgeometry --shell " + window, display));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X")
      g.x = value;
    if (key == "Y")
      g.y = value;
    if (key == "WIDTH")
      g.width = value;
    if (key == "HEIGHT")
      g.height = value;
  }
  return g;
}

class TrayQuitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", "06"); }

  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, "",
                  fds[1]);
    close(fds[1]);
    char number[16] = {};
    ASSERT_GT(read(fds[0], number, sizeof(number) - 1), 0);
    close(fds[0]);
    display_ = ":" + std::string(number, strcspn(number, "\n"));
    trayer_ = spawn(
        {"trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "24"},
        display_);
    ASSERT_TRUE(
        waitUntil([&] { return !run("xdotool search --name '^panel$'", display_).empty(); }, 10s));
  }

  void TearDown() override {
    for (pid_t pid : {trayer_, xvfb_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  }

  // The embedded tray icon: the visible window named after the instance.
  std::string findIcon() {
    std::string icon;
    waitUntil(
        [&] {
          icon = run("xdotool search --onlyvisible --name '^Velkor Signage #06$'", display_);
          return !icon.empty() && icon.find('\n') == std::string::npos;
        },
        10s);
    return icon;
  }

  void rightClick(const std::string& icon) {
    run("xdotool mousemove --window " + icon + " 10 10 click 3", display_);
  }

  // The popped-up menu: a visible window of the monitor program other than the icon.
  std::string findMenu(const std::string& icon) {
    std::string menu;
    waitUntil(
        [&] {
          std::istringstream ids(
              run("xdotool search --onlyvisible --class 'Velkor Signage Monitor'", display_));
          std::string id;
          while (ids >> id) {
            if (id != icon)
              menu = id;
          }
          return !menu.empty();
        },
        5s);
    return menu;
  }

  bool playerStarted(const MonitorHarness& monitor) {
    for (const auto& event : monitor.events()) {
      if (event.what == "<START")
        return true;
    }
    return false;
  }

  pid_t xvfb_ = 0;
  pid_t trayer_ = 0;
  std::string display_;
};

TEST_F(TrayQuitTest, QuitFromTheTrayMenuEndsThePlayerThenTheMonitor) {
  Settings::setString("stopReason", "");
  MonitorHarness monitor("tray");
  monitor.setPlan({"savelast start wait-quit"});
  monitor.start({"--instance=06"}, {{"DISPLAY", display_}, {"VELKOR_MONITOR_RELAUNCH_DELAY", "1"}});
  ASSERT_TRUE(waitUntil([&] { return playerStarted(monitor); }, 10s)) << monitor.log();

  // The icon carries the instance's tip as its title.
  const std::string icon = findIcon();
  ASSERT_FALSE(icon.empty()) << run("xwininfo -root -tree", display_);

  // A menu dismissed with Escape changes nothing.
  rightClick(icon);
  ASSERT_FALSE(findMenu(icon).empty());
  run("xdotool key Escape", display_);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(processAlive(monitor.pid()));
  EXPECT_EQ(monitor.countLog("[Main] quit requested"), 0);

  rightClick(icon);
  const std::string menu = findMenu(icon);
  ASSERT_FALSE(menu.empty());
  const Geometry g = geometryOf(menu, display_);
  run("xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " +
          std::to_string(g.y + g.height / 2) + " click 1",
      display_);

  ASSERT_EQ(monitor.wait(15s), 0) << monitor.log();
  EXPECT_EQ(monitor.countLog("[INFO] [Main] quit requested"), 1);
  EXPECT_EQ(monitor.countLog("[INFO] [Monitor] stop returned:  0"), 1);
  EXPECT_EQ(monitor.events().back().what, "quit");
  EXPECT_EQ(monitor.launches().size(), 1u);
  EXPECT_EQ(monitor.countLog("[INFO] [Monitor] player exited cleanly()"), 1);
  EXPECT_EQ(monitor.countLog("[INFO] [Main] remove icon"), 1);
  EXPECT_EQ(Settings::getString("stopReason"), "clean-quit");
  // The icon has left the tray.
  EXPECT_TRUE(run("xdotool search --onlyvisible --name '^Velkor Signage #06$'", display_).empty());
}

}  // namespace
}  // namespace velkor::test
