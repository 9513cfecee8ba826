// The screensaver program run from a folder of its own (with blanks in its path) beside
// a recorder that stands in for the monitor: its argument table, a missing monitor, and
// "/i" with the idle watcher on an X server of the test's own.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/process_scan.h"
#include "platform/registry_key.h"
#include "platform/x_screensaver.h"
#include "support/file_text.h"
#include "support/test_env.h"
#include "support/wait_until.h"

namespace {

using velkor::test::waitUntil;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Result {
  int code = -1;
  std::string output;
};

// Runs `program` with `args`, the environment changed by `env` ("" unsets), and waits.
Result runProgram(const fs::path& program,
                  const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env) {
  const fs::path out = velkor::test::makeTempDir("out") / "output.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& arg : argv)
      raw.push_back(arg.data());
    raw.push_back(nullptr);
    execv(program.c_str(), raw.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result result;
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = velkor::test::readFile(out);
  return result;
}

class ScreenSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = velkor::test::makeTempDir("screensaver") / "Velkor Signage";
    fs::create_directories(folder_);
    const fs::path out = velkor::test::outputDir();
    fs::copy_file(out / "Velkor Signage Screensaver", screensaver());
    fs::copy_file(out / "Velkor Signage Screensaver Watcher",
                  folder_ / "Velkor Signage Screensaver Watcher");
    fs::copy_file(ARGUMENT_RECORDER, folder_ / "Velkor Signage Monitor");
  }

  fs::path screensaver() const { return folder_ / "Velkor Signage Screensaver"; }

  std::vector<std::string> monitorRuns() const {
    std::vector<std::string> runs;
    std::ifstream file(folder_ / "monitor-runs.txt");
    std::string line;
    while (std::getline(file, line))
      runs.push_back(line);
    return runs;
  }

  std::string desktopValue(std::u16string_view name) {
    platform::RegistryKey key;
    if (key.open(u"Control Panel\\Desktop") != platform::kErrorSuccess)
      return "<no key>";
    char16_t buffer[1024] = {};
    uint32_t size = sizeof(buffer);
    uint32_t type = 0;
    if (key.getValue(name, platform::kRegAnyType, &type, buffer, &size) != platform::kErrorSuccess)
      return "<no value>";
    EXPECT_EQ(type, platform::kRegSz);
    std::string text;
    for (size_t i = 0; i < size / 2 && buffer[i]; ++i)
      text += static_cast<char>(buffer[i]);
    return text;
  }

  fs::path folder_;
};

struct ArgumentCase {
  std::vector<std::string> args;
  bool startsMonitor;
  bool installs;
};

class ScreenSaverArgumentsTest : public ScreenSaverTest,
                                 public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ScreenSaverArgumentsTest, FirstMatchingArgumentDecides) {
  const ArgumentCase& c = GetParam();
  const Result result = runProgram(screensaver(), c.args, {{"DISPLAY", ""}});
  EXPECT_EQ(result.code, 0) << result.output;
  const std::string command = "[ScreenSaver] starting  \"" +
                              (folder_ / "Velkor Signage Monitor").string() + "\" --screensaver";
  EXPECT_EQ(result.output.find(command) != std::string::npos, c.startsMonitor) << result.output;
  EXPECT_EQ(result.output.find("[ScreenSaver] setup mode") != std::string::npos, c.installs);
  if (c.startsMonitor) {
    EXPECT_NE(result.output.find("[ScreenSaver] process started successfully"), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return monitorRuns().size() == 1; }, 20s));
    EXPECT_EQ(monitorRuns()[0], "--screensaver");
  } else {
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(monitorRuns().empty());
  }
  if (!c.startsMonitor && !c.installs) {
    EXPECT_EQ(result.output, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         ScreenSaverArgumentsTest,
                         ::testing::Values(ArgumentCase{{"/c"}, false, false},
                                           ArgumentCase{{"/p", "4242"}, false, false},
                                           ArgumentCase{{"/c:4242"}, true, false},
                                           ArgumentCase{{"/s"}, true, false},
                                           ArgumentCase{{}, true, false},
                                           ArgumentCase{{"/C"}, true, false},
                                           ArgumentCase{{"/P"}, true, false},
                                           ArgumentCase{{"/I"}, true, false},
                                           ArgumentCase{{"/i", "/c"}, false, true},
                                           ArgumentCase{{"/c", "/i"}, false, false},
                                           ArgumentCase{{"/x", "/p"}, false, false}));

TEST_F(ScreenSaverTest, MissingMonitorEndsWithCodeOne) {
  fs::remove(folder_ / "Velkor Signage Monitor");
  const Result result = runProgram(screensaver(), {"/s"}, {{"DISPLAY", ""}});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.output.find("[ERROR] [ScreenSaver] Failed to start process. Error:  2"),
            std::string::npos)
      << result.output;
}

TEST_F(ScreenSaverTest, InstallWithoutDisplayStillWritesTheValues) {
  const Result result = runProgram(screensaver(), {"/i"}, {{"DISPLAY", ""}});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(desktopValue(u"SCRNSAVE.EXE"), screensaver().string());
  EXPECT_EQ(desktopValue(u"ScreenSaveActive"), "1");
  EXPECT_EQ(desktopValue(u"ScreenSaveTimeOut"), "30");
  EXPECT_NE(result.output.find("[INFO] [ScreenSaver] SPI_SETSCREENSAVETIMEOUT failed  1"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("[INFO] [ScreenSaver] done"), std::string::npos);
}

// An X server of the test's own (kept from resetting when its last client leaves, as a
// session's server is), so that the time-out and the screensaver activation
// touch nobody else's display.
class OwnDisplay {
 public:
  OwnDisplay() {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      dup2(fds[1], 3);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp",
             "-noreset", nullptr);
      _exit(127);
    }
    close(fds[1]);
    char number[16] = {};
    if (read(fds[0], number, sizeof(number) - 1) > 0)
      name_ = ":" + std::string(number, strcspn(number, "\n"));
    close(fds[0]);
  }
  ~OwnDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = 0;
  std::string name_;
};

std::vector<pid_t> processesOf(const fs::path& program) {
  std::vector<platform::ScannedProcess> processes;
  int error = 0;
  platform::scanUserProcesses(processes, error);
  std::vector<pid_t> pids;
  for (const auto& process : processes) {
    if (process.executable == program)
      pids.push_back(process.pid);
  }
  return pids;
}

TEST_F(ScreenSaverTest, InstallMakesTheScreensaverStartWhenTheDisplayGoesIdle) {
  OwnDisplay display;
  ASSERT_FALSE(display.name().empty());
  const Result result = runProgram(screensaver(), {"/i"}, {{"DISPLAY", display.name()}});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.output.find("failed"), std::string::npos) << result.output;
  EXPECT_NE(
      result.output.find("[INFO] [ScreenSaver] setting screen saver to  " + screensaver().string()),
      std::string::npos)
      << result.output;
  EXPECT_EQ(desktopValue(u"SCRNSAVE.EXE"), screensaver().string());
  EXPECT_EQ(desktopValue(u"ScreenSaveActive"), "1");
  EXPECT_EQ(desktopValue(u"ScreenSaveTimeOut"), "30");

  setenv("DISPLAY", display.name().c_str(), 1);
  EXPECT_EQ(platform::screenSaverTimeout(), 30);

  // The log-on entry runs the watcher beside the screensaver.
  const fs::path watcher = folder_ / "Velkor Signage Screensaver Watcher";
  const fs::path entry =
      fs::path(getenv("XDG_CONFIG_HOME")) / "autostart" / "velkor-signage-screensaver.desktop";
  const std::string entryText = velkor::test::readFile(entry);
  EXPECT_NE(entryText.find("Exec=\"" + watcher.string() + "\"\n"), std::string::npos) << entryText;

  // The watcher started by "/i" runs; the server's screensaver turning on starts the
  // screensaver, which starts the monitor.
  ASSERT_TRUE(waitUntil([&] { return processesOf(watcher).size() == 1; }, 20s));
  const std::vector<pid_t> firstWatcher = processesOf(watcher);
  // When the running watcher starts listening to the server cannot be seen from here:
  // the blanking is turned on again until it answers, each try given ample time.
  bool answered = false;
  for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
    ASSERT_EQ(std::system(("DISPLAY=" + display.name() + " xset s reset").c_str()), 0);
    ASSERT_EQ(std::system(("DISPLAY=" + display.name() + " xset s activate").c_str()), 0);
    answered = waitUntil([&] { return !monitorRuns().empty(); }, 10s);
  }
  ASSERT_TRUE(answered);
  EXPECT_EQ(monitorRuns(), std::vector<std::string>{"--screensaver"});
  // The blanking ends, so that the started monitor's player can be seen.
  EXPECT_TRUE(waitUntil([] { return !platform::screenSaverOn(); }, 20s));

  // A second installation keeps the one watcher: the one it starts (running once the
  // installation returns) finds the first one and ends.
  runProgram(screensaver(), {"/i"}, {{"DISPLAY", display.name()}});
  EXPECT_TRUE(waitUntil([&] { return processesOf(watcher) == firstWatcher; }, 20s));
  for (pid_t pid : processesOf(watcher))
    kill(pid, SIGTERM);
  ASSERT_TRUE(waitUntil([&] { return processesOf(watcher).empty(); }, 20s));

  // At the next log-on the entry's watcher sets the stored time-out again.
  ASSERT_EQ(platform::setScreenSaverTimeout(600), 0);
  const pid_t started = fork();
  if (started == 0) {
    execl(watcher.c_str(), watcher.c_str(), nullptr);
    _exit(127);
  }
  EXPECT_TRUE(waitUntil([&] { return platform::screenSaverTimeout() == 30; }, 20s));
  kill(started, SIGTERM);
  waitpid(started, nullptr, 0);
}

}  // namespace
