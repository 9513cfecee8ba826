// Settings of the default instance against the real store file in the test's sandbox.
#include "common/settings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "common/logger.h"
#include "platform/registry_key.h"
#include "support/file_text.h"
#include "support/test_env.h"

namespace {

using velkor::test::readFile;

namespace fs = std::filesystem;

// Runs Settings against a real store file and checks results, stored form and log lines together.
// Tests that touch the store call useFreshStore first, which points XDG_CONFIG_HOME at a new
// folder and returns the path the store file will have. Log checks take mark() just before the
// calls of interest and compare linesSince() with the exact lines expected. Where Settings cannot
// write a type or show the raw units, a test goes through openKey() to the same key. The
// environment variable and the log history are shared by the whole process, so neither may be
// assumed fresh.
fs::path useFreshStore(const std::string& hint) {
  const fs::path config = velkor::test::makeTempDir(hint);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  return platform::RegistryKey::storePath();
}

// The lines logged since `mark` (a history size), without the process id.
std::vector<std::string> linesSince(size_t mark) {
  const auto history = Logger::snapshot();
  std::vector<std::string> lines;
  for (size_t i = mark; i < history.size(); ++i)
    lines.push_back(history[i].text.substr(history[i].text.find(' ') + 1));
  return lines;
}

// Serves as an index into later snapshots, which works as long as the history only grows.
size_t mark() {
  return Logger::snapshot().size();
}

// Creates the key when it is missing, so a test can write to it before Settings has. The check is
// an EXPECT because gtest's ASSERT macros need a function that returns void.
platform::RegistryKey openKey() {
  platform::RegistryKey key;
  EXPECT_EQ(key.create(Settings::keyPath()), platform::kErrorSuccess);
  return key;
}

std::vector<std::string> valueNames() {
  platform::RegistryKey key = openKey();
  std::vector<std::string> names;
  std::u16string name;
  // Enumeration has no count to go by: it runs from index 0 until a call does not succeed. The
  // names keep the order in which the key reports them.
  for (uint32_t i = 0; key.enumValue(i, &name, 100000) == platform::kErrorSuccess; ++i)
    names.push_back(Settings::narrow(name));
  return names;
}

TEST(SettingsTest, KeyPathOfDefaultInstance) {
  EXPECT_EQ(Settings::keyPath(), u"SOFTWARE\\Velkor Signage\\Velkor Signage Player");
}

TEST(SettingsTest, WidenSignExtendsNarrowKeepsLowByte) {
  // The byte 0x80 is negative as a signed char and becomes 0xFF80, while 0x7F stays 0x7F. Taking
  // the low byte, as narrow does, gives 0x80 back.
  EXPECT_EQ(Settings::widen("A\x7f\x80\xff"), (std::u16string{u'A', 0x7F, 0xFF80, 0xFFFF}));
  EXPECT_EQ(Settings::narrow(std::u16string{u'A', 0x00E9, 0x20AC, 0xFF80}), "A\xE9\xAC\x80");
  // Of the five units only two survive, because narrow stops at the first zero unit.
  EXPECT_EQ(Settings::narrow(std::u16string(u"ab\0cd", 5)), "ab");
}

TEST(SettingsTest, StringLengthLimit) {
  useFreshStore("length");
  struct Case {
    size_t length;
    // The longest text that reads back has 1023 characters, which makes 1024 units with the
    // terminator. One more and the read gives an empty string plus a warning with the code ea.
    bool readsBack;
  } cases[] = {{0, true}, {1, true}, {1022, true}, {1023, true}, {1024, false}, {5000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string value(c.length, 'q');
    Settings::setString("s", value);
    // Taken after the write, so that only the lines of the read are compared.
    const size_t before = mark();
    EXPECT_EQ(Settings::getString("s"), c.readsBack ? value : "");
    if (!c.readsBack) {
      EXPECT_EQ(
          linesSince(before),
          std::vector<std::string>{"[WARNING] [Settings] Failed to read registry value:  s  ea"});
    }
  }
}

TEST(SettingsTest, EveryByteReadsBackUnchanged) {
  useFreshStore("bytes");
  std::string all;
  // Starts at 1, since a zero byte would end the text on reading.
  for (int b = 1; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  // The last sample is not valid UTF-8 and must come back all the same: bytes are stored one by
  // one, not decoded.
  const std::string samples[] = {all, "Grüße, 日本語 \xF0\x9F\x98\x80", "\x80\xFF"};
  for (const auto& s : samples) {
    Settings::setString("bytes", s);
    EXPECT_EQ(Settings::getString("bytes"), s);
  }
  // Stored as sign-extended code units with a terminator.
  Settings::setString("raw", "a\xE9");
  platform::RegistryKey key = openKey();
  char16_t units[4] = {};
  uint32_t size = sizeof(units);
  ASSERT_EQ(key.getValue(u"raw", platform::kRegAnyType, nullptr, units, &size),
            platform::kErrorSuccess);
  // The size is in bytes: two characters and the terminator, two bytes each.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::u16string(units, 3), (std::u16string{u'a', 0xFFE9, 0}));
  // Another program's text above U+007F reads as the low bytes of its units.
  const char16_t foreign[] = u"\u00E9\u20AC!";
  // sizeof includes the terminator, so 8 bytes are written for three characters. They read back as
  // 0xE9, 0xAC and "!".
  ASSERT_EQ(key.setValue(u"foreign", platform::kRegSz, foreign, sizeof(foreign)),
            platform::kErrorSuccess);
  EXPECT_EQ(Settings::getString("foreign"), "\xE9\xAC!");
}

TEST(SettingsTest, GetBool) {
  useFreshStore("bool");
  platform::RegistryKey key = openKey();
  const uint32_t seven = 7, zero = 0;
  ASSERT_EQ(key.setValue(u"dword7", platform::kRegDword, &seven, 4), platform::kErrorSuccess);
  ASSERT_EQ(key.setValue(u"dword0", platform::kRegDword, &zero, 4), platform::kErrorSuccess);
  Settings::setString("strTrue", "true");
  Settings::setString("strTitle", "True");
  Settings::setString("strOne", "1");
  const uint64_t big = 1;
  // The number 1 in a QWORD still reads as false, because getBool accepts only a DWORD or a
  // string.
  ASSERT_EQ(key.setValue(u"qword1", platform::kRegQword, &big, 8), platform::kErrorSuccess);
  struct Case {
    const char* name;
    bool expected;
    // Counts the failed attempts. getBool tries a DWORD first and then a string, so "strTrue"
    // costs one warning, and a missing value or a QWORD costs two. Among strings only the exact
    // "true" gives true.
    size_t warnings;
  } cases[] = {
      {"dword7", true, 0},  {"dword0", false, 0},  {"strTrue", true, 1}, {"strTitle", false, 1},
      {"strOne", false, 1}, {"missing", false, 2}, {"qword1", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = mark();
    EXPECT_EQ(Settings::getBool(c.name), c.expected);
    size_t warnings = 0;
    for (const auto& line : linesSince(before))
      warnings += line.rfind("[WARNING] [Settings] Failed to read registry value:  ", 0) == 0;
    EXPECT_EQ(warnings, c.warnings);
  }
  EXPECT_TRUE(Settings::setBool("flag", true));
  EXPECT_TRUE(Settings::getBool("flag"));
  EXPECT_TRUE(Settings::setBool("flag", false));
  EXPECT_FALSE(Settings::getBool("flag"));
  // Starts at 9 so that the 0 checked below must have come from the store.
  uint32_t type = 0, value = 9, size = 4;
  ASSERT_EQ(key.getValue(u"flag", platform::kRegAnyType, &type, &value, &size),
            platform::kErrorSuccess);
  EXPECT_EQ(type, platform::kRegDword);
  EXPECT_EQ(value, 0u);
}

TEST(SettingsTest, GetInt64) {
  useFreshStore("int");
  platform::RegistryKey key = openKey();
  // A DWORD is widened without a sign, so all bits set reads as 4294967295 and not as -1.
  const uint32_t allBits = 0xFFFFFFFFu;
  ASSERT_EQ(key.setValue(u"dwordAll", platform::kRegDword, &allBits, 4), platform::kErrorSuccess);
  Settings::setString("text", "42");
  struct Case {
    const char* name;
    int64_t written;  // through setInt64 unless 0
    int64_t expected;
  } cases[] = {
      {"dwordAll", 0, 4294967295LL},
      {"min", INT64_MIN, INT64_MIN},
      {"max", INT64_MAX, INT64_MAX},
      {"negative", -5, -5},
      {"text", 0, 0},
      {"missing", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.written != 0) {
      EXPECT_TRUE(Settings::setInt64(c.name, c.written));
    }
    // A value of the wrong type and a missing one both give 0, so a caller cannot tell them from a
    // stored 0.
    EXPECT_EQ(Settings::getInt64(c.name), c.expected);
  }
}

TEST(SettingsTest, LogLines) {
  useFreshStore("log");
  size_t before = mark();
  // Nothing has been written yet, so the key itself is missing and the warning speaks of opening
  // the key, not of reading the value.
  EXPECT_EQ(Settings::getString("name"), "");
  EXPECT_EQ(linesSince(before),
            std::vector<std::string>{"[WARNING] [Settings] Failed to open registry key:  name"});

  before = mark();
  Settings::setString("name", "lobby");
  Settings::getString("name");
  Settings::setInt64("left", -20);
  Settings::getInt64("left");
  Settings::setBool("fullScreen", true);
  Settings::getBool("fullScreen");
  // getInt64 also accepts the DWORD written by setBool, whereas getString on the QWORD "left"
  // below fails with the code 65e.
  Settings::getInt64("fullScreen");
  Settings::getString("left");
  Settings::clearSettings();
  // The whole list is compared, so an added, missing or reordered log line in Settings fails here.
  EXPECT_EQ(linesSince(before),
            (std::vector<std::string>{
                "[INFO] [Settings] wrote REG_SZ  name  =  lobby",
                "[INFO] [Settings] read REG_SZ  name  =  lobby",
                "[INFO] [Settings] wrote REG_QWORD  left  =  -20",
                "[INFO] [Settings] read REG_QWORD  left  =  -20",
                "[INFO] [Settings] wrote REG_DWORD  fullScreen  =  1",
                "[INFO] [Settings] read REG_DWORD  fullScreen  =  1",
                "[INFO] [Settings] read REG_DWORD  fullScreen  =  1",
                "[WARNING] [Settings] Failed to read registry value:  left  65e",
                "[INFO] [Settings] clearSettings",
            }));
}

TEST(SettingsTest, SecretsNeverLogged) {
  useFreshStore("secrets");
  const size_t before = mark();
  Settings::setString("token", "tok-SECRET-1");
  Settings::setString("lockPassword", "pw-SECRET-2");
  // Secret names have to be recognised in any case: the log shows "Token" as it was passed, again
  // without the value.
  Settings::setString("Token", "tok-SECRET-3");  // the same value: names ignore case
  EXPECT_EQ(Settings::getString("token"), "tok-SECRET-3");
  EXPECT_EQ(Settings::getString("lockPassword"), "pw-SECRET-2");
  // Makes two attempts, which explains the last two lines expected below: the DWORD read fails,
  // then the string read succeeds but does not hold "true".
  EXPECT_FALSE(Settings::getBool("token"));
  const auto lines = linesSince(before);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[INFO] [Settings] wrote REG_SZ  token",
                       "[INFO] [Settings] wrote REG_SZ  lockPassword",
                       "[INFO] [Settings] wrote REG_SZ  Token",
                       "[INFO] [Settings] read REG_SZ  token",
                       "[INFO] [Settings] read REG_SZ  lockPassword",
                       "[WARNING] [Settings] Failed to read registry value:  token  65e",
                       "[INFO] [Settings] read REG_SZ  token",
                   }));
}

TEST(SettingsTest, ClearSettingsKeepsWindowAndDeveloperValues) {
  useFreshStore("clear");
  // The order matters: the values are written in this order, and the names that remain are
  // compared in the order of enumeration.
  const char* kept[] = {"developerMode", "fullScreen", "extendedFullScreen",
                        "forceGeometry", "frameless",  "windowed",
                        "left",          "top",        "width",
                        "height"};
  Settings::setString("token", "t");
  Settings::setString("name", "n");
  for (const char* name : kept)
    Settings::setString(name, "k");
  Settings::setBool("managed", true);
  // Must be deleted like the others, although its name does not fit the buffer at first.
  Settings::setString(std::string(300, 'L'), "long name");  // longer than the name buffer
  Settings::setInt64("startupDelay", 5);
  // Overwrites the value but keeps the name as first written, so the result still lists "left".
  Settings::setString("Left", "x");  // the same value as "left"
  // Begins with the kept name "windowed" but must go, which shows that whole names are compared.
  Settings::setString("windowedX", "y");
  Settings::clearSettings();
  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  EXPECT_EQ(valueNames(), expected);

  // A missing key is only reported.
  useFreshStore("clear-missing");
  // The new store has no key, since nothing was written after useFreshStore.
  const size_t before = mark();
  Settings::clearSettings();
  EXPECT_EQ(linesSince(before),
            (std::vector<std::string>{"[INFO] [Settings] clearSettings",
                                      "[WARNING] [Settings] Error opening key"}));
}

TEST(SettingsTest, DamagedStoreGivesNeutralResultsAndIsKept) {
  struct Case {
    const char* name;
    const char* sql;  // null: `text` is written as the file
    const char* text;
  } cases[] = {
      {"text", nullptr, "not a store, but somebody's data\n"},
      {"other-database", "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES ('mine');",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = useFreshStore(c.name);
    // useFreshStore returns only a path; the folders down to the file do not exist yet.
    fs::create_directories(file.parent_path());
    // One case is a sound SQLite database with a foreign table, the other is no database at all.
    // Both must be treated as damaged.
    if (c.sql) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    } else {
      std::ofstream(file, std::ios::binary) << c.text;
    }
    // Read after the database was closed, so it holds the final bytes that the calls below must
    // leave unchanged.
    const std::string content = readFile(file);
    const size_t before = mark();
    EXPECT_EQ(Settings::getString("name"), "");
    EXPECT_FALSE(Settings::getBool("fullScreen"));
    EXPECT_EQ(Settings::getInt64("left"), 0);
    Settings::setString("name", "x");
    EXPECT_FALSE(Settings::setBool("fullScreen", true));
    EXPECT_FALSE(Settings::setInt64("left", 3));
    Settings::clearSettings();
    EXPECT_EQ(readFile(file), content);
    // A write-ahead log beside the file would mean that the store had been opened for writing
    // after all.
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
    // One ERROR names the file; each call still gives its own warning.
    const auto lines = linesSince(before);
    int errors = 0, openWarnings = 0;
    for (const auto& line : lines) {
      if (line.rfind("[ERROR] ", 0) == 0) {
        ++errors;
        EXPECT_EQ(line, "[ERROR] [Settings] The settings store is damaged; it is left untouched: " +
                            file.string());
      } else {
        EXPECT_TRUE(line.rfind("[WARNING] [Settings] ", 0) == 0 ||
                    line == "[INFO] [Settings] clearSettings")
            << line;
      }
      openWarnings += line.rfind("[WARNING] [Settings] Failed to open registry key: ", 0) == 0;
    }
    // The second case expects its own ERROR in the same process, so the message is given once for
    // each file, not once for each process.
    EXPECT_EQ(errors, 1);
    // clearSettings is not among the seven, as its own warning has a different text.
    EXPECT_EQ(openWarnings, 7);  // four reads (the boolean tries twice), three writes
    // Later calls in this process do not repeat the ERROR.
    const size_t again = mark();
    EXPECT_EQ(Settings::getString("name"), "");
    // rfind with position 0 tests only the start of the line: it gives 0 on a match and npos
    // otherwise.
    for (const auto& line : linesSince(again))
      EXPECT_EQ(line.rfind("[ERROR] ", 0), std::string::npos) << line;
  }
}

}  // namespace
