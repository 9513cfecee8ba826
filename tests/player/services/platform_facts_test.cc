// Platform facts of this machine checked against what the test reads itself, and the
// older player's events database as real SQLite files in the test's own cache folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/utsname.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/logger.h"
#include "common/path.h"
#include "common/settings.h"
#include "platform/machine_facts.h"
#include "player/services/diagnostics_manager.h"
#include "player/services/platform.h"
#include "support/log_mark.h"
#include "support/test_env.h"

namespace {

void runSql(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

constexpr char kEventsTable[] =
    "CREATE TABLE eventlogs(id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT);";

struct EventsCase {
  const char* name;
  const char* previousVersion;
  std::function<void(const std::filesystem::path&)> make;  // null: no file
  int32_t expected;
  const char* logLine;
};

TEST(PlatformFactsTest, NextSidFromTheOlderPlayersEventsDatabase) {
  const std::filesystem::path campaigns = Path::getCampaignsFolderPath();
  std::filesystem::create_directories(campaigns);
  const std::filesystem::path database = campaigns.parent_path() / "events.sqlite";
  const EventsCase cases[] = {
      {"sequence at 41", "10.5.3",
       [](const std::filesystem::path& f) {
         runSql(f, kEventsTable);
         runSql(f,
                "INSERT INTO eventlogs(text) VALUES ('a');"
                "UPDATE sqlite_sequence SET seq = 41 WHERE name = 'eventlogs';");
       },
       42, "[PlatformRenderer] found next sid for events in Qt sqlite file"},
      {"table without its sequence row", "10.5.999",
       [](const std::filesystem::path& f) { runSql(f, kEventsTable); }, 1,
       "[PlatformRenderer] sqlite3_close succeeded"},
      {"another table's sequence only", "9.0",
       [](const std::filesystem::path& f) {
         runSql(f,
                "CREATE TABLE other(id INTEGER PRIMARY KEY AUTOINCREMENT);"
                "INSERT INTO other DEFAULT VALUES;");
       },
       1, "[PlatformRenderer] sqlite3_close succeeded"},
      {"not a database", "10.5",
       [](const std::filesystem::path& f) {
         std::ofstream(f) << "these bytes are no SQLite database, not even close to one\n";
       },
       0, "[PlatformRenderer] Failed to prepare query:"},
      {"database without any AUTOINCREMENT table", "10.5",
       [](const std::filesystem::path& f) { runSql(f, "CREATE TABLE t(x);"); }, 0,
       "[PlatformRenderer] Failed to prepare query:"},
      {"newer previous version", "10.6.0",
       [](const std::filesystem::path& f) {
         runSql(f, kEventsTable);
         runSql(f, "INSERT INTO eventlogs(text) VALUES ('a');");
       },
       -1, "[PlatformRenderer] Ignoring stale Qt events.sqlite because previous version is CEF"},
      {"no previous version", "", [](const std::filesystem::path& f) { runSql(f, kEventsTable); },
       -1, "[PlatformRenderer] Ignoring stale Qt events.sqlite"},
      {"no file", "10.5.3", nullptr, -1, "[PlatformRenderer] Qt SQLite file not found at:"},
  };
  for (const EventsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Settings::setString("previousVersion", c.previousVersion);
    if (c.make)
      c.make(database);
    velkor::test::LogMark mark;
    EXPECT_EQ(Platform::nextSidFromQtEvents(), c.expected);
    EXPECT_TRUE(mark.has(c.logLine));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(database)));
    if (c.make) {
      EXPECT_TRUE(mark.has("[PlatformRenderer] Deleted sqlite file successfully: "));
    }
  }
}

TEST(PlatformFactsTest, AnErringExistenceTestGivesMinusOneAndKeepsTheProcess) {
  const auto folder = velkor::test::makeTempDir("events-loop");
  // A symbolic link to itself as a folder: looking inside it fails with ELOOP.
  std::filesystem::create_symlink(folder / "loop", folder / "loop");
  Settings::setString("previousVersion", "10.5.3");
  velkor::test::LogMark mark;
  EXPECT_EQ(Platform::nextSidFromQtEvents(folder / "loop" / "events.sqlite"), -1);
  EXPECT_TRUE(mark.has("[PlatformRenderer] Cannot tell whether the Qt SQLite file exists:"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "loop"));
}

TEST(PlatformFactsTest, DeviceFactsOfThisMachine) {
  EXPECT_EQ(Platform::getPlatform(), "Windows");
  EXPECT_EQ(Platform::getHardwareId(), "");
  EXPECT_EQ(Platform::getHardware(), platform::processorName().text);

  std::string pretty = "Linux";
  std::ifstream osRelease("/etc/os-release");
  for (std::string line; std::getline(osRelease, line);) {
    if (line.rfind("PRETTY_NAME=\"", 0) == 0)
      pretty = line.substr(13, line.size() - 14);
  }
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  const std::string machine = names.machine;
  const std::string suffix = machine == "x86_64" ? " x86_64" : "";
  EXPECT_EQ(Platform::getOSVersion(), pretty + suffix);

  for (const auto& [read, field] : {std::pair{&Platform::getManufacturer, "sys_vendor"},
                                    std::pair{&Platform::getModel, "product_name"}}) {
    std::ifstream in(std::string("/sys/class/dmi/id/") + field);
    std::string expected;
    std::getline(in, expected);
    velkor::test::LogMark mark;
    EXPECT_EQ(read(), expected.size() <= 511 ? expected : "");
    if (!in) {
      EXPECT_TRUE(mark.has("[Platform] failed to read registry ")) << field;
    }
  }
}

TEST(PlatformFactsTest, DiagnosticsTextPutsOwnRecordsFirstWithinASecond) {
  std::deque<LogEntry> own = {{1000, "own early"}, {2000, "own same second"}, {3000, "own late"}};
  CefRefPtr<CefListValue> browser = CefListValue::Create();
  const std::pair<double, const char*> entries[] = {
      {2000.9, "browser same second"}, {1000.5, "browser early"}, {2500.0, "browser between"}};
  size_t index = 0;
  for (const auto& [time, text] : entries) {
    browser->SetDouble(index++, time);
    browser->SetString(index++, text);
  }
  browser->SetDouble(index++, 4000.0);  // odd size: a last record with empty text

  const std::string text = DiagnosticsManager::buildDiagnostics(browser, own);
  const std::string head = std::string(70, '-') + "\n\nEXTRA\n" + std::string(63, '-') + "\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  const size_t cef = text.find("\n" + std::string(70, '-') + "\n\nCEF\n");
  ASSERT_NE(cef, std::string::npos);

  auto stamp = [](int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm local;
    localtime_r(&t, &local);
    char out[32];
    strftime(out, sizeof out, "%F %T", &local);
    return std::string("[") + out + "] ";
  };
  const std::string lines = stamp(1000) + "own early\n" + stamp(1000) + "browser early\n" +
                            stamp(2000) + "own same second\n" + stamp(2000) +
                            "browser same second\n" + stamp(2500) + "browser between\n" +
                            stamp(3000) + "own late\n" + stamp(4000) + "\n";
  EXPECT_EQ(text.substr(cef + 77), lines);

  std::vector<LogEntry> parsed = DiagnosticsManager::parseBrowserDiagnostics(browser);
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed[0].time, 2000);
  EXPECT_EQ(parsed[3].text, "");
  EXPECT_TRUE(DiagnosticsManager::parseBrowserDiagnostics(CefListValue::Create()).empty());
}

// Records as a stable sort of this process's history followed by the browser's orders
// them, in the diagnostics text's line format.
std::string sortedLines(const std::deque<LogEntry>& own, const std::vector<LogEntry>& browser) {
  std::vector<LogEntry> all(own.begin(), own.end());
  all.insert(all.end(), browser.begin(), browser.end());
  std::stable_sort(all.begin(), all.end(),
                   [](const LogEntry& a, const LogEntry& b) { return a.time < b.time; });
  std::string lines;
  for (const LogEntry& entry : all) {
    time_t t = static_cast<time_t>(entry.time);
    struct tm local;
    localtime_r(&t, &local);
    char out[32];
    strftime(out, sizeof out, "%F %T", &local);
    lines += std::string("[") + out + "] " + entry.text + "\n";
  }
  return lines;
}

// Histories in time order (the usual case), with many records per second, and ones that
// a clock set back left out of order: the text is what one stable sort of both gives.
TEST(PlatformFactsTest, DiagnosticsTextMergesHistoriesAsOneStableSort) {
  std::mt19937 random(1798675200);
  struct Case {
    const char* name;
    size_t own, browser;
    int64_t ownSetBack, browserSetBack;  // seconds the clock goes back half-way, 0: none
  } cases[] = {
      {"both in order", 5000, 5000, 0, 0},     {"only this process", 3000, 0, 0, 0},
      {"only the browser", 0, 3000, 0, 0},     {"this process set back", 4000, 4000, 60, 0},
      {"browser set back", 4000, 4000, 0, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto history = [&](size_t count, int64_t setBack, const char* who) {
      std::vector<LogEntry> records;
      int64_t time = 1798675200;
      for (size_t i = 0; i < count; ++i) {
        time += static_cast<int64_t>(random() % 3);  // often the same second
        if (setBack && i == count / 2)
          time -= setBack;
        records.push_back({time, std::string(who) + " " + std::to_string(i)});
      }
      return records;
    };
    const std::vector<LogEntry> ownRecords = history(c.own, c.ownSetBack, "own");
    const std::deque<LogEntry> own(ownRecords.begin(), ownRecords.end());
    const std::vector<LogEntry> browserRecords = history(c.browser, c.browserSetBack, "browser");
    CefRefPtr<CefListValue> browser = CefListValue::Create();
    size_t index = 0;
    for (const LogEntry& entry : browserRecords) {
      browser->SetDouble(index++, static_cast<double>(entry.time) + 0.75);
      browser->SetString(index++, entry.text);
    }
    const std::string text = DiagnosticsManager::buildDiagnostics(browser, own);
    const std::string head = "\n" + std::string(70, '-') + "\n\nCEF\n";
    const size_t cef = text.find(head);
    ASSERT_NE(cef, std::string::npos);
    EXPECT_TRUE(text.substr(cef + head.size()) == sortedLines(own, browserRecords));
  }
}

}  // namespace
