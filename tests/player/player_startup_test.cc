// The real player program's start-up and end: instance numbers and their locks, settings
// keys and cache folders; the monitor pipe's quit; the Chromium command line with the
// server's lists and developer mode as logged at start; a start with no display.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/message_pipe.h"
#include "common/settings.h"
#include "monitor_process.h"  // Xlib after GoogleTest: its macros clash with GoogleTest names.
#include "platform/known_folders.h"
#include "platform/registry_key.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

// A text value of the player settings key of `instance` ("" for the default one), read
// from the store as the player wrote it; "<absent>" when there is none.
std::string playerSetting(const std::string& instance, const std::string& name) {
  std::u16string path = u"SOFTWARE\\Velkor Signage";
  if (!instance.empty())
    path += u" #" + Settings::widen(instance);
  path += u"\\Velkor Signage Player";
  platform::RegistryKey key;
  if (key.open(path) != 0)
    return "<absent>";
  char16_t buffer[1024] = {};
  uint32_t size = sizeof buffer;
  if (key.getValue(Settings::widen(name), platform::regTypeBit(platform::kRegSz), nullptr, buffer,
                   &size) != 0)
    return "<absent>";
  return Settings::narrow(std::u16string_view(buffer, size / 2));
}

void setPlayerSetting(const std::string& instance,
                      const std::string& name,
                      const std::string& value) {
  std::u16string path = u"SOFTWARE\\Velkor Signage";
  if (!instance.empty())
    path += u" #" + Settings::widen(instance);
  path += u"\\Velkor Signage Player";
  platform::RegistryKey key;
  ASSERT_EQ(key.create(path), 0);
  std::u16string units = Settings::widen(value);
  units.push_back(u'\0');
  ASSERT_EQ(key.setValue(Settings::widen(name), platform::kRegSz, units.data(),
                         static_cast<uint32_t>(units.size() * 2)),
            0);
}

std::filesystem::path cacheFolder(const std::string& folderName) {
  return platform::userDataFolder() / folderName / "Velkor Signage Player";
}

// The text that follows `prefix` on the first log line holding it.
std::string lineAfter(const std::string& log, const std::string& prefix) {
  size_t at = log.find(prefix);
  if (at == std::string::npos)
    return "<absent>";
  at += prefix.size();
  return log.substr(at, log.find('\n', at) - at);
}

// True once the player's log (its own lines and its web processes') holds `text`
// `count` times.
bool waitForCount(PlayerProcess& player, const std::string& text, size_t count) {
  for (int i = 0; i < 2400; ++i) {
    if (countOf(player.log(), text) >= count)
      return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

TEST(PlayerStartup, InvalidInstanceNumbersEndTheStartWithOne) {
  for (const char* value :
       {"1", "9", "3a", "abc", "0x3", "-3", "2.5", "99999999999", "09", " 4", "+4", "4 "}) {
    SCOPED_TRACE(value);
    PlayerProcess player({std::string("--instance=") + value});
    std::optional<int> code = player.waitForExit(20s);
    ASSERT_TRUE(code.has_value()) << player.log();
    EXPECT_EQ(*code, 1);
    std::string log = player.log();
    EXPECT_NE(log.find(std::string("[WARNING] [Player] Invalid instance parameter ' ") + value +
                       " '. Must be numeric and between 2 and 8"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("[Main] acquiring lock"), std::string::npos) << log;
  }
}

// With no display to open the player does not wait for ever holding its lock: it names
// the display in an ERROR line and ends with 1, leaving no clean-quit behind (the
// monitor then counts the end as a crash and tries again).
TEST(PlayerStartup, NoReachableDisplayEndsTheStartWithOne) {
  const std::string own = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  // A display number that no server serves here.
  std::string unreachable;
  for (int number = 5917; number < 5950 && unreachable.empty(); ++number) {
    const std::string name = ":" + std::to_string(number);
    if (Display* display = XOpenDisplay(name.c_str()))
      XCloseDisplay(display);
    else
      unreachable = name;
  }
  ASSERT_FALSE(unreachable.empty());
  const struct {
    const char* display;  // nullptr: DISPLAY unset
    std::string logged;
  } cases[] = {{unreachable.c_str(), unreachable}, {nullptr, "(DISPLAY is not set)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    setPlayerSetting("3", "stopReason", "crash");
    if (c.display)
      setenv("DISPLAY", c.display, 1);
    else
      unsetenv("DISPLAY");
    PlayerProcess player({"--instance=3"});
    setenv("DISPLAY", own.c_str(), 1);
    std::optional<int> code = player.waitForExit(60s);
    ASSERT_TRUE(code.has_value()) << player.log();
    EXPECT_EQ(*code, 1);
    const std::string log = player.log();
    EXPECT_NE(log.find("[ERROR] [Main] cannot open display " + c.logged + ", exiting 1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Main] acquiring lock for  velkor-signage#3-player"), std::string::npos);
    EXPECT_EQ(playerSetting("3", "stopReason"), "crash");
  }
  // The lock went with the process: the instance starts again on the real display.
  PlayerProcess again({"--instance=3"});
  ASSERT_TRUE(again.waitForLog("[BrowserApp] start read thread", 60s)) << again.log();
}

// One instance's second start ends with 1 and leaves the first running; another
// instance runs beside it with its own lock, settings key and cache folder.
TEST(PlayerStartup, OneRunPerInstanceAndInstancesSideBySide) {
  PlayerProcess first({});
  ASSERT_TRUE(first.waitForLog("[BrowserApp] start read thread", 60s)) << first.log();
  EXPECT_NE(first.log().find("[Player] running default instance"), std::string::npos);
  EXPECT_NE(first.log().find("[Main] acquiring lock for  velkor-signage-player"),
            std::string::npos);

  // An empty instance value counts as none: the default instance again.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--instance="}}) {
    PlayerProcess second(args);
    std::optional<int> code = second.waitForExit(20s);
    ASSERT_TRUE(code.has_value()) << second.log();
    EXPECT_EQ(*code, 1) << second.log();
    EXPECT_NE(second.log().find("[Main] acquiring lock for  velkor-signage-player"),
              std::string::npos);
    EXPECT_EQ(second.log().find("[BrowserApp] ctor"), std::string::npos) << second.log();
  }
  EXPECT_FALSE(first.waitForExit(1s).has_value()) << first.log();

  PlayerProcess third({"--instance=3"});
  ASSERT_TRUE(third.waitForLog("[BrowserApp] start read thread", 60s)) << third.log();
  std::string log = third.log();
  EXPECT_NE(log.find("[INFO] [Player] running instance # 3"), std::string::npos);
  EXPECT_NE(log.find("[Main] acquiring lock for  velkor-signage#3-player"), std::string::npos);
  EXPECT_EQ(playerSetting("3", "version"), "10.7.17");
  EXPECT_EQ(playerSetting("", "version"), "10.7.17");
  EXPECT_TRUE(std::filesystem::is_directory(cacheFolder("Velkor Signage #3"))) << log;
  EXPECT_TRUE(std::filesystem::is_directory(cacheFolder("Velkor Signage")));
  EXPECT_FALSE(first.waitForExit(0ms).has_value());
  // The web process settles the same instance from the forwarded switch.
  ASSERT_TRUE(third.waitForLog("[BrowserApp] Forwarding instance switch to child process:  3", 60s))
      << third.log();
  ASSERT_TRUE(waitForCount(third, "[INFO] [Player] running instance # 3", 2)) << third.log();

  // Given twice, the last value counts (as in the monitor): a second start of 3.
  PlayerProcess repeated({"--instance=4", "--instance=3"});
  std::optional<int> repeatedCode = repeated.waitForExit(20s);
  ASSERT_TRUE(repeatedCode.has_value()) << repeated.log();
  EXPECT_EQ(*repeatedCode, 1);
  EXPECT_NE(repeated.log().find("[Main] acquiring lock for  velkor-signage#3-player"),
            std::string::npos)
      << repeated.log();
}

// A leading zero is valid and kept: "03" names its own lock, settings key, cache folder
// and monitor pipe, in the player and its web processes.
TEST(PlayerStartup, InstanceWithALeadingZeroIsUsedAsWritten) {
  MessagePipe monitor("signage03", true);
  ASSERT_FALSE(monitor.failed());
  PlayerProcess player({"--instance=03"});
  ASSERT_TRUE(player.waitForLog("[BrowserApp] entering read loop", 60s)) << player.log();
  const std::string log = player.log();
  EXPECT_NE(log.find("[INFO] [Player] running instance # 03\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[Main] acquiring lock for  velkor-signage#03-player\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO] [MessagePipe] ctor  signage03\n"), std::string::npos);
  EXPECT_EQ(playerSetting("03", "version"), "10.7.17");
  EXPECT_TRUE(std::filesystem::is_directory(cacheFolder("Velkor Signage #03"))) << log;
  ASSERT_TRUE(waitForCount(player, "[INFO] [Player] running instance # 03\n", 2)) << player.log();
  bool sent = false;
  for (int i = 0; i < 200 && !sent; ++i) {
    sent = !monitor.send(">QUIT\n");
    if (!sent)
      std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(sent);
  std::optional<int> code = player.waitForExit(30s);
  ASSERT_TRUE(code.has_value()) << player.log();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(playerSetting("03", "stopReason"), "clean-quit");
}

// Installed in the folder of instance 2, the player and its web processes take that
// instance without a switch, and the switch is not forwarded.
TEST(PlayerStartup, InstanceFromTheInstallFolder) {
  std::filesystem::path folder = platform::userDataFolder() / "Velkor Signage #2";
  std::filesystem::create_directories(folder);
  for (const char* file : {"Velkor Signage Player", "libvelkor-renderer.so"})
    std::filesystem::copy_file(outputDir() / file, folder / file,
                               std::filesystem::copy_options::overwrite_existing);
  PlayerProcess player({}, folder);
  ASSERT_TRUE(waitForCount(player, "[INFO] [Player] detected instance # 2", 2)) << player.log();
  std::string log = player.log();
  EXPECT_NE(log.find("[Main] acquiring lock for  velkor-signage#2-player"), std::string::npos);
  EXPECT_EQ(log.find("Forwarding instance switch"), std::string::npos);
  EXPECT_EQ(playerSetting("2", "version"), "10.7.17");
}

// The test stands in for the monitor: it listens before the player starts.
TEST(PlayerStartup, QuitFromTheMonitorPipeEndsCleanly) {
  MessagePipe monitor("signage8", true);
  ASSERT_FALSE(monitor.failed());
  PlayerProcess player({"--instance=8"});
  ASSERT_TRUE(player.waitForLog("[BrowserApp] entering read loop", 60s)) << player.log();
  bool sent = false;
  for (int i = 0; i < 200 && !sent; ++i) {
    sent = !monitor.send(">QUIT\n");
    if (!sent)
      std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(sent);
  std::optional<int> code = player.waitForExit(30s);
  ASSERT_TRUE(code.has_value()) << player.log();
  EXPECT_EQ(*code, 0) << player.log();
  std::string log = player.log();
  EXPECT_NE(log.find("[BrowserApp] read message:  >QUIT"), std::string::npos) << log;
  EXPECT_NE(log.find("[BrowserApp] received QUIT message"), std::string::npos);
  EXPECT_NE(log.find("[BrowserApp] message pipe readthread finished"), std::string::npos);
  // The shutdown order: native frames, the engine, then the application's clean-quit.
  size_t frames = log.find("[MediaPlayerManager] shutdown - clearing  0  active players");
  size_t quit = log.find("[BrowserApp] ~dtor writting clean-quit");
  EXPECT_NE(frames, std::string::npos);
  EXPECT_NE(quit, std::string::npos);
  EXPECT_LT(frames, quit);
  EXPECT_EQ(playerSetting("8", "stopReason"), "clean-quit");
  // The heartbeat ran while the player did, and the version bookkeeping.
  EXPECT_NE(log.find("[Platform] write power-failure"), std::string::npos);
  EXPECT_EQ(playerSetting("8", "previousVersion"), "");
}

// Ctrl+C in the terminal (SIGINT to the monitor's process group, the player in it) and the
// session's SIGTERM at log-out end the player as a quit from the monitor does: its own
// shutdown runs, it exits with 0 and records "clean-quit", and the monitor, seeing a clean
// end, ends too.
TEST(PlayerStartup, TerminalAndSessionSignalsQuitPlayerAndMonitorCleanly) {
  struct Case {
    const char* name;
    int signal;
    bool wholeGroup;
  };
  for (const Case& c : {Case{"SIGINT", SIGINT, true}, Case{"SIGTERM", SIGTERM, true},
                        Case{"SIGTERM", SIGTERM, false}}) {
    SCOPED_TRACE(std::string(c.name) + (c.wholeGroup ? " to the group" : " to the player"));
    setPlayerSetting("8", "stopReason", "");
    MonitorProcess monitor({"--instance=8"});
    ASSERT_TRUE(monitor.waitForCount("[LoadHandler] Frame finished loading", 1, 90s))
        << monitor.log();
    const std::vector<pid_t> players = monitor.players();
    ASSERT_EQ(players.size(), 1u) << monitor.log();
    ASSERT_EQ(kill(c.wholeGroup ? -monitor.pid() : players[0], c.signal), 0);
    std::optional<int> code = monitor.waitForExit(20s);
    ASSERT_TRUE(code.has_value()) << monitor.log();
    EXPECT_EQ(*code, 0);
    const std::string log = monitor.log();
    EXPECT_NE(log.find(std::string("[Main] signal received, quitting: ") + c.name),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[BrowserApp] ~dtor writting clean-quit"), std::string::npos) << log;
    EXPECT_NE(log.find("[Monitor] player exited cleanly()"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Monitor] Player exited with code"), std::string::npos) << log;
    EXPECT_NE(log.find("[Monitor] startMonitoring finished"), std::string::npos) << log;
    EXPECT_EQ(countOf(log, "[Monitor] launchPlayer"), 1u) << log;
    EXPECT_EQ(playerSetting("8", "stopReason"), "clean-quit");
    EXPECT_FALSE(MonitorProcess::isThisTestsPlayer(players[0]));
  }
}

// Runs the player of instance 8 until it has entered its pipe read loop, then asks it to
// quit over a pipe of its own: a listening pipe still holds a player that has just
// ended for some milliseconds and turns a player started meanwhile away. Its log.
std::string runAndQuit() {
  MessagePipe monitor("signage8", true);
  EXPECT_FALSE(monitor.failed());
  PlayerProcess player({"--instance=8"});
  EXPECT_TRUE(player.waitForLog("[BrowserApp] entering read loop", 60s)) << player.log();
  bool sent = false;
  for (int i = 0; i < 200 && !sent; ++i) {
    sent = !monitor.send(">QUIT\n");
    if (!sent)
      std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(sent);
  std::optional<int> code = player.waitForExit(30s);
  EXPECT_TRUE(code.has_value()) << player.log();
  EXPECT_EQ(code.value_or(-1), 0) << player.log();
  return player.log();
}

// The store of an earlier run, its -wal beside it, damaged (overwritten with random
// bytes, or cut to half its size): the player reports it and leaves the store and its
// side files exactly as they were, while it runs and when it ends.
TEST(PlayerStartup, DamagedStoreIsLeftByteForByte) {
  const std::string ownConfig = getenv("XDG_CONFIG_HOME");
  for (const char* damage : {"random", "half"}) {
    SCOPED_TRACE(damage);
    const std::filesystem::path config = makeTempDir(std::string("damaged-") + damage);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::filesystem::path store = config / "velkor-signage" / "registry.db";
    const std::filesystem::path sides[] = {store.string() + "-wal", store.string() + "-shm"};
    runAndQuit();
    ASSERT_TRUE(std::filesystem::exists(sides[0]));
    ASSERT_TRUE(std::filesystem::exists(sides[1]));

    std::string bytes = readFile(store);
    if (std::string(damage) == "half") {
      bytes.resize(bytes.size() / 2);
    } else {
      uint32_t state = 88172645u;
      for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
      }
    }
    std::ofstream(store, std::ios::binary | std::ios::trunc) << bytes;
    const std::string before[] = {readFile(store), readFile(sides[0]), readFile(sides[1])};
    ASSERT_EQ(before[0], bytes);

    const std::string log = runAndQuit();
    setenv("XDG_CONFIG_HOME", ownConfig.c_str(), 1);
    EXPECT_NE(log.find("[ERROR] [Settings] The settings store is damaged; it is left "
                       "untouched: " +
                       store.string() + "\n"),
              std::string::npos)
        << log;
    // The values read as the neutral ones: no stop reason of the run before moved on.
    EXPECT_NE(log.find("[WARNING] [Settings] Failed to open registry key:  stopReason\n"),
              std::string::npos);
    EXPECT_EQ(log.find("[Settings] wrote"), std::string::npos);
    const std::string after[] = {readFile(store), readFile(sides[0]), readFile(sides[1])};
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(after[i] == before[i])
          << i << ": " << before[i].size() << " bytes before, " << after[i].size() << " after";
    }
    EXPECT_TRUE(std::filesystem::exists(sides[0]));
    EXPECT_TRUE(std::filesystem::exists(sides[1]));
  }
}

// The embedded start page feeds the monitor's watchdog: "<START" once, then "<PING"
// every 20 s, through cef.watchdog and the browser half of the platform functions.
TEST(PlayerStartup, TheStartPageFeedsTheMonitorWatchdog) {
  MessagePipe monitor("signage8", true);
  ASSERT_FALSE(monitor.failed());
  PlayerProcess player({"--instance=8"});
  std::vector<std::string> texts;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline &&
         std::find(texts.begin(), texts.end(), "<PING") == texts.end()) {
    std::string text = monitor.receive();
    if (!text.empty())
      texts.push_back(text);
    else
      std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(texts.size(), 2u) << player.log().substr(0, 200000);
  EXPECT_EQ(texts[0], "<START") << player.log();
  EXPECT_EQ(texts[1], "<PING");
  bool sent = false;
  for (int i = 0; i < 200 && !sent; ++i) {
    sent = !monitor.send(">QUIT\n");
    if (!sent)
      std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(sent);
  std::optional<int> code = player.waitForExit(30s);
  ASSERT_TRUE(code.has_value()) << player.log();
  EXPECT_EQ(*code, 0);
}

// Texts from the monitor other than ">QUIT" at the start are only logged.
TEST(PlayerStartup, OtherMonitorTextsAreOnlyLogged) {
  MessagePipe monitor("signage8", true);
  PlayerProcess player({"--instance=8"});
  ASSERT_TRUE(player.waitForLog("[BrowserApp] entering read loop", 60s)) << player.log();
  for (const char* text : {"QUIT", "x>QUIT", ">QUI"}) {
    bool sent = false;
    for (int i = 0; i < 200 && !sent; ++i) {
      sent = !monitor.send(text);
      if (!sent)
        std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(sent);
    ASSERT_TRUE(player.waitForLog(std::string("[BrowserApp] read message:  ") + text + "\n", 10s))
        << player.log();
  }
  EXPECT_EQ(player.log().find("[BrowserApp] received QUIT message"), std::string::npos);
  EXPECT_FALSE(player.waitForExit(0ms).has_value());
}

struct SwitchCase {
  const char* remove;
  const char* append;
  std::vector<std::string> present;  // in the final line, in this order
  std::vector<std::string> absent;
  std::vector<std::string> lines;
};

// Instance 4; its settings key holds the server's lists for each run.
TEST(PlayerStartup, FinalCommandLineCarriesTheServerLists) {
  const SwitchCase cases[] = {
      {"[\"--DISABLE-WEB-SECURITY\", \"/no-sandbox\"]",
       "[[\"foo\"], [\"bar\", \"1\"]]",
       {"--disable-logging --disable-logging --foo --bar=1"},
       {"--disable-web-security", "--no-sandbox"},
       {"[INFO] [BrowserApp] server removed switch:  --DISABLE-WEB-SECURITY",
        "[INFO] [BrowserApp] server removed switch:  /no-sandbox",
        "[INFO] [BrowserApp] server appended switch:  foo",
        "[INFO] [BrowserApp] server appended switch:  bar = 1"}},
      {"[\"--\", 5]",
       "[[7], \"x\"]",
       {"--no-sandbox", "--disable-web-security"},
       {},
       {"[WARNING] [BrowserApp] RemoveSwitchCompat: refusing to remove switch with "
        "empty/degenerate name  \" -- \"",
        "[WARNING] [BrowserApp] cef_remove_command_line[ 1 ] is not a string",
        "[WARNING] [BrowserApp] cef_append_command_line[ 0 ] has no string switch name",
        "[WARNING] [BrowserApp] cef_append_command_line[ 1 ] is not an array"}},
      {"{\"no-sandbox\": 1}",
       "[[\"foo\"",
       {"--no-sandbox"},
       {"--foo"},
       {"[WARNING] [BrowserApp]  cef_remove_command_line  is not a valid JSON array:  \n",
        "[WARNING] [BrowserApp]  cef_append_command_line  is not a valid JSON array:  parse "
        "error"}},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.remove);
    setPlayerSetting("4", "cef_remove_command_line", c.remove);
    setPlayerSetting("4", "cef_append_command_line", c.append);
    PlayerProcess player({"--instance=4"});
    ASSERT_TRUE(player.waitForLog("[BrowserApp] final command line", 60s)) << player.log();
    std::string log = player.log();
    std::string line = lineAfter(log, "[INFO] [BrowserApp] final command line ");
    size_t at = 0;
    for (const std::string& word : c.present) {
      size_t found = line.find(word, at);
      EXPECT_NE(found, std::string::npos) << word << " in " << line;
      if (found != std::string::npos)
        at = found + word.size();
    }
    for (const std::string& word : c.absent)
      EXPECT_EQ(line.find(word + " "), std::string::npos) << word << " in " << line;
    for (const std::string& text : c.lines)
      EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    EXPECT_NE(log.find("[INFO] [BrowserApp] received command line \"" +
                       (outputDir() / "Velkor Signage Player").string() + "\" --instance=4\n"),
              std::string::npos)
        << log;
  }
}

// The marker in the Pictures folder turns developer mode on: logging to standard error
// and the remote-debugging port of the instance; a marker with other content does not.
TEST(PlayerStartup, DeveloperModeFromTheMarkerFile) {
  std::filesystem::path pictures = platform::picturesFolder();
  std::filesystem::create_directories(pictures);
  struct Case {
    const char* content;
    bool on;
  } cases[] = {{"velkor-signage developer mode\n", true}, {"something else\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::ofstream(pictures / "developermode.png", std::ios::binary) << c.content;
    PlayerProcess player({"--instance=6"});
    ASSERT_TRUE(player.waitForLog("[BrowserApp] start read thread", 60s)) << player.log();
    std::string log = player.log();
    std::string line = lineAfter(log, "[INFO] [BrowserApp] final command line ");
    EXPECT_NE(log.find("[Client] checking for developer mode " +
                       (pictures / "developermode.png").string()),
              std::string::npos);
    if (c.on) {
      EXPECT_NE(log.find("[Client] developer mode enabled"), std::string::npos) << log;
      EXPECT_NE(line.find("--enable-logging=stderr --v=1 --remote-debugging-port=9228"),
                std::string::npos)
          << line;
      EXPECT_EQ(playerSetting("6", "developerMode"), "true");
    } else {
      EXPECT_NE(log.find("[WARNING] [Client] invalid developer mode sha1:  "), std::string::npos);
      EXPECT_NE(line.find("--disable-logging --disable-logging"), std::string::npos) << line;
      EXPECT_EQ(playerSetting("6", "developerMode"), "");
    }
  }
  std::filesystem::remove(pictures / "developermode.png");
}

// "--debug" lets the engine log, which names the data folder it was given: the
// instance's cache folder. Without it the engine says nothing.
TEST(PlayerStartup, DebugSwitchTurnsEngineLoggingOn) {
  for (bool debug : {true, false}) {
    SCOPED_TRACE(debug);
    std::vector<std::string> args = {"--instance=6"};
    if (debug)
      args.push_back("--debug");
    PlayerProcess player(args);
    ASSERT_TRUE(player.waitForLog("[BrowserApp] start read thread", 60s)) << player.log();
    std::string log = player.log();
    std::string dataFolder =
        "[EngineContext] data folder '" + cacheFolder("Velkor Signage #6").string() + "'";
    EXPECT_EQ(log.find(dataFolder) != std::string::npos, debug) << log;
    EXPECT_EQ(log.find("[engine ") != std::string::npos, debug);
  }
}

TEST(PlayerStartup, TestModeLogsToStandardErrorThenLoggingOff) {
  PlayerProcess player({"--instance=7", "--test-mode", "--test-url=about:blank"});
  ASSERT_TRUE(player.waitForLog("[BrowserApp] final command line", 60s)) << player.log();
  std::string log = player.log();
  EXPECT_NE(log.find("[INFO] [BrowserApp] test mode enabled"), std::string::npos);
  std::string line = lineAfter(log, "[INFO] [BrowserApp] final command line ");
  EXPECT_NE(line.find("--enable-logging=stderr --v=1 --disable-logging"), std::string::npos)
      << line;
  EXPECT_EQ(line.find("remote-debugging-port"), std::string::npos);
}

// An unpaired player turns autostart on at every start.
TEST(PlayerStartup, UnpairedStartWritesTheAutostartEntry) {
  std::filesystem::path entry =
      platform::userConfigFolder() / "autostart" / "Velkor Signage #7.desktop";
  std::filesystem::remove(entry);
  PlayerProcess player({"--instance=7"});
  ASSERT_TRUE(player.waitForLog("[BrowserApp] start read thread", 60s)) << player.log();
  EXPECT_NE(player.log().find("[BrowserApp] app is not paired, enabling autostart by default"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace velkor::test
