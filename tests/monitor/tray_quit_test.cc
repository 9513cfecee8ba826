// The monitor's tray icon on real hosts, under an X server and a session bus of the
// test's own. With no StatusNotifierWatcher on the bus, the XEmbed icon in trayer: its
// tip, a dismissed menu, and Quit clicked with the pointer. With a StatusNotifierItem
// host (sni_host.py) on the bus: the item it sees, its menu read over
// com.canonical.dbusmenu, and Quit activated there. Quit makes the player quit over the
// pipe and the monitor end after it. Instance 6.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "common/instance_parameters.h"
#include "common/settings.h"
#include "monitor/monitor_harness.h"
#include "support/command_output.h"
#include "support/file_text.h"
#include "support/test_env.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

// Starts `argv` with DISPLAY (when not empty), standard streams on /dev/null, `outFd` as
// its descriptor 3 and, when given, `stdinFd` and `stdoutFd` as its standard input and
// output.
pid_t spawn(const std::vector<std::string>& argv,
            const std::string& display,
            int outFd = -1,
            const std::map<std::string, std::string>& env = {},
            int stdinFd = -1,
            int stdoutFd = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!display.empty())
      setenv("DISPLAY", display.c_str(), 1);
    for (const auto& [name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(stdinFd >= 0 ? stdinFd : null, 0);
    dup2(stdoutFd >= 0 ? stdoutFd : null, 1);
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
  std::string out = commandOutput(full);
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

// The first line a child writes to the read end `fd` (closed then).
std::string firstLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n')
    line += c;
  close(fd);
  return line;
}

// The StatusNotifierItem host in a process of its own; its JSON report lines.
class SniHost {
 public:
  explicit SniHost(const std::string& busAddress) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
      return;
    pid_ = spawn({SYSTEM_PYTHON3, SNI_HOST}, "", -1, {{"DBUS_SESSION_BUS_ADDRESS", busAddress}},
                 in[0], out[1]);
    close(in[0]);
    close(out[1]);
    toHost_ = in[1];
    fromHost_ = out[0];
  }
  ~SniHost() {
    if (toHost_ >= 0)
      close(toHost_);
    if (fromHost_ >= 0)
      close(fromHost_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(toHost_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The first report whose "event" is `event`, waiting up to `limit`; null on time-out.
  nlohmann::json waitFor(const std::string& event, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (const auto& line : lines_) {
        if (line.value("event", "") == event)
          return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return nullptr;
      pollfd p = {fromHost_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
        continue;
      char buffer[4096];
      const ssize_t n = read(fromHost_, buffer, sizeof(buffer));
      if (n <= 0)
        return nullptr;  // the host ended
      pending_.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        lines_.push_back(nlohmann::json::parse(pending_.substr(0, end), nullptr, false));
        pending_.erase(0, end + 1);
      }
    }
  }

  std::string all() const {
    std::string text;
    for (const auto& line : lines_)
      text += line.dump() + "\n";
    return text;
  }

 private:
  pid_t pid_ = 0;
  int toHost_ = -1;
  int fromHost_ = -1;
  std::string pending_;
  std::vector<nlohmann::json> lines_;
};

class TrayQuitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", "6"); }

  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, "",
                  fds[1]);
    close(fds[1]);
    const std::string number = firstLine(fds[0]);
    ASSERT_FALSE(number.empty());
    display_ = ":" + number;
    // A session bus of the test's own; nothing on it watches for tray items yet.
    ASSERT_EQ(pipe(fds), 0);
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, "", fds[1]);
    close(fds[1]);
    busAddress_ = firstLine(fds[0]);
    ASSERT_FALSE(busAddress_.empty());
    trayer_ = spawn(
        {"trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "24"},
        display_);
    ASSERT_TRUE(
        waitUntil([&] { return !run("xdotool search --name '^panel$'", display_).empty(); }, 30s));
  }

  void TearDown() override {
    for (pid_t pid : {trayer_, bus_, xvfb_}) {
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
          icon = run("xdotool search --onlyvisible --name '^Velkor Signage #6$'", display_);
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

  std::map<std::string, std::string> monitorEnv() const {
    return {{"DISPLAY", display_},
            {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
            {"VELKOR_MONITOR_RELAUNCH_DELAY", "1"}};
  }

  pid_t xvfb_ = 0;
  pid_t trayer_ = 0;
  pid_t bus_ = 0;
  std::string display_;
  std::string busAddress_;
};

TEST_F(TrayQuitTest, QuitFromTheTrayMenuEndsThePlayerThenTheMonitor) {
  Settings::setString("stopReason", "");
  MonitorHarness monitor("tray");
  monitor.setPlan({"savelast start wait-quit"});
  monitor.start({"--instance=6"}, monitorEnv());
  ASSERT_TRUE(waitUntil([&] { return playerStarted(monitor); }, 10s)) << monitor.log();

  // No StatusNotifierWatcher on the bus: the icon is in the XEmbed tray, with the
  // instance's tip as its title.
  const std::string icon = findIcon();
  ASSERT_FALSE(icon.empty()) << run("xwininfo -root -tree", display_) << monitor.log();
  EXPECT_EQ(
      monitor.countLog("[INFO] [Main] no StatusNotifierItem host, showing the XEmbed tray icon"),
      1);
  // The hidden window: the one window of the class "signage monitor", with the
  // instance's title, never mapped.
  const std::string hidden = run("xdotool search --class '^signage monitor$'", display_);
  ASSERT_FALSE(hidden.empty()) << run("xwininfo -root -tree", display_);
  EXPECT_EQ(hidden.find('\n'), std::string::npos) << hidden;
  EXPECT_EQ(run("xprop -id " + hidden + " WM_CLASS", display_),
            "WM_CLASS(STRING) = \"signage monitor\", \"signage monitor\"");
  EXPECT_EQ(run("xprop -id " + hidden + " WM_NAME", display_),
            "WM_NAME(STRING) = \"Velkor Signage #6\"");
  EXPECT_NE(run("xwininfo -id " + hidden, display_).find("Map State: IsUnMapped"),
            std::string::npos);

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
  EXPECT_TRUE(run("xdotool search --onlyvisible --name '^Velkor Signage #6$'", display_).empty());
}

TEST_F(TrayQuitTest, QuitFromAStatusNotifierItemHostEndsThePlayerThenTheMonitor) {
  SniHost host(busAddress_);
  ASSERT_FALSE(host.waitFor("watching", 10s).is_null()) << host.all();
  Settings::setString("stopReason", "");
  MonitorHarness monitor("sni");
  monitor.setPlan({"savelast start wait-quit"});
  monitor.start({"--instance=6"}, monitorEnv());
  ASSERT_TRUE(waitUntil([&] { return playerStarted(monitor); }, 10s)) << monitor.log();

  // The host sees the item with the instance's title and an icon it can read.
  const nlohmann::json item = host.waitFor("registered", 20s);
  ASSERT_FALSE(item.is_null()) << host.all() << monitor.log();
  EXPECT_EQ(item["id"], "velkor-signage-6-monitor");
  EXPECT_EQ(item["title"], "Velkor Signage #6");
  EXPECT_EQ(item["status"], "Active");
  const std::string iconFile =
      item["iconThemePath"].get<std::string>() + "/" + item["iconName"].get<std::string>() + ".png";
  EXPECT_EQ(readFile(iconFile), readFile(sourceDir() / "resources/monitor/icon.png"));
  const nlohmann::json menu = host.waitFor("menu", 10s);
  ASSERT_FALSE(menu.is_null()) << host.all();
  EXPECT_EQ(menu["labels"], nlohmann::json::array({"Quit"}));
  // The item is the icon: nothing is embedded in the XEmbed tray beside it.
  EXPECT_TRUE(run("xdotool search --onlyvisible --name '^Velkor Signage #6$'", display_).empty());
  EXPECT_EQ(monitor.countLog("XEmbed tray icon"), 0);

  host.send("click Quit");
  ASSERT_FALSE(host.waitFor("clicked", 10s).is_null()) << host.all();
  ASSERT_EQ(monitor.wait(15s), 0) << monitor.log();
  EXPECT_EQ(monitor.countLog("[INFO] [Main] quit requested"), 1);
  EXPECT_EQ(monitor.launches().size(), 1u);
  EXPECT_EQ(monitor.events().back().what, "quit");
  EXPECT_EQ(monitor.countLog("[INFO] [Monitor] player exited cleanly()"), 1);
  EXPECT_EQ(Settings::getString("stopReason"), "clean-quit");
  // The item has left the host, and its icon file is gone.
  EXPECT_FALSE(host.waitFor("unregistered", 10s).is_null()) << host.all();
  EXPECT_FALSE(std::filesystem::exists(item["iconThemePath"].get<std::string>()));
}

TEST_F(TrayQuitTest, TheIconMovesBetweenTheTraysAsAWatcherComesAndGoes) {
  MonitorHarness monitor("sni-moves");
  monitor.setPlan({"savelast start wait-quit"});
  monitor.start({"--instance=6"}, monitorEnv());
  ASSERT_TRUE(waitUntil([&] { return playerStarted(monitor); }, 10s)) << monitor.log();
  ASSERT_FALSE(findIcon().empty()) << monitor.log();

  const auto xembedIconGone = [&] {
    return run("xdotool search --onlyvisible --name '^Velkor Signage #6$'", display_).empty();
  };
  {
    SniHost host(busAddress_);
    ASSERT_FALSE(host.waitFor("registered", 15s).is_null()) << host.all() << monitor.log();
    EXPECT_TRUE(waitUntil(xembedIconGone, 10s));
  }  // the host ends
  // Back in the XEmbed tray, where Quit still works.
  const std::string icon = findIcon();
  ASSERT_FALSE(icon.empty()) << monitor.log();
  rightClick(icon);
  const std::string menu = findMenu(icon);
  ASSERT_FALSE(menu.empty());
  const Geometry g = geometryOf(menu, display_);
  run("xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " +
          std::to_string(g.y + g.height / 2) + " click 1",
      display_);
  ASSERT_EQ(monitor.wait(15s), 0) << monitor.log();
  EXPECT_EQ(monitor.countLog("[INFO] [Main] quit requested"), 1);
  EXPECT_EQ(
      monitor.countLog("[INFO] [Main] no StatusNotifierItem host, showing the XEmbed tray icon"),
      2);
  EXPECT_EQ(
      monitor.countLog("[INFO] [Main] StatusNotifierItem host found, hiding the XEmbed tray icon"),
      1);
}

}  // namespace
}  // namespace velkor::test
