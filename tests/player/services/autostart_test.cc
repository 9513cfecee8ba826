// Autostart entries of the default instance and of instance 4, written into the test's
// own configuration folder, read back as the session
// would, rewritten when switched off or changed, and removed.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "common/path.h"
#include "platform/known_folders.h"
#include "player/services/platform.h"
#include "support/file_text.h"
#include "support/log_mark.h"

namespace {

using velkor::test::readFile;

// The tests call Platform::enableAutoStart and compare the .desktop file in the user's autostart
// folder with the lines it logs. The instance parameter, kept in a singleton, selects the entry
// that a call writes or removes, so it has to be set before the call and is set back in TearDown.
// A call is expected to write only when the file differs from the wanted entry. The last test is
// separate and checks how Platform::getUserLocale turns the locale variables into a language tag.
std::filesystem::path autostartFile(const std::string& stem) {
  return platform::userConfigFolder() / "autostart" / (stem + ".desktop");
}

class Autostart : public ::testing::Test {
 protected:
  // Without this cleanup a leftover entry would make the next test's first call log "already set
  // correctly" instead of "updated", and a leftover instance would direct it to another file.
  void TearDown() override {
    InstanceParameters::getInstance().set("instance", "");
    std::filesystem::remove_all(platform::userConfigFolder() / "autostart");
  }
};

struct InstanceCase {
  const char* instance;
  // Serves twice: as the file name without ".desktop" and as the expected Name key.
  const char* stem;
  const char* tail;  // the command after the monitor's path
};

class AutostartInstances : public Autostart, public ::testing::WithParamInterface<InstanceCase> {};

// Runs one entry through its life: written, left alone by a second identical call, then removed.
// Each phase has its own LogMark, so a line from an earlier phase cannot satisfy a later check.
TEST_P(AutostartInstances, EntryRunsTheMonitorAndIsWrittenOnce) {
  const InstanceCase& c = GetParam();
  InstanceParameters::getInstance().set("instance", c.instance);
  velkor::test::LogMark mark;
  Platform::enableAutoStart(true);
  // The log speaks of a registry key, but what is written here is the .desktop file.
  EXPECT_TRUE(mark.has("[Platform] AutoStart registry key updated"));
  std::filesystem::path file = autostartFile(c.stem);
  ASSERT_TRUE(std::filesystem::exists(file)) << file;

  // The entry as the session reads it: an application entry whose command runs the
  // monitor (the key-file escapes undone, then the Exec words split by shell rules).
  g_autoptr(GKeyFile) keys = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr));
  g_autofree gchar* type = g_key_file_get_string(keys, "Desktop Entry", "Type", nullptr);
  g_autofree gchar* name = g_key_file_get_string(keys, "Desktop Entry", "Name", nullptr);
  g_autofree gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
  // A key that is absent comes back as null, so this must hold before the strings are compared and
  // exec is parsed.
  ASSERT_TRUE(type && name && exec);
  EXPECT_STREQ(type, "Application");
  EXPECT_STREQ(name, c.stem);
  gchar** argv = nullptr;
  gint argc = 0;
  // Shell rules keep a quoted path together, so argv[0] is the whole monitor path even if it
  // contains spaces.
  ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr));
  ASSERT_GE(argc, 1);
  EXPECT_EQ(std::string(argv[0]), Path::getMonitorExePath().string());
  // Each argument gets a space in front, which is why the expected tails begin with one:
  // "--autostarted" and "--instance=4" become " --autostarted --instance=4".
  std::string words;
  for (int i = 1; i < argc; ++i)
    words += std::string(" ") + argv[i];
  g_strfreev(argv);
  EXPECT_EQ(words, c.tail);
  // Parsing would accept other ways of quoting; this comparison also fixes the quotes around the
  // path and the single spaces.
  EXPECT_EQ(std::string(exec), "\"" + Path::getMonitorExePath().string() + "\"" + c.tail);

  std::string first = readFile(file);
  // A new mark is needed because the first one already covers an "updated" line, which must not
  // appear for this call.
  velkor::test::LogMark again;
  Platform::enableAutoStart(true);
  EXPECT_TRUE(again.has("[Platform] AutoStart already set correctly, skipping write"));
  EXPECT_FALSE(again.has("[Platform] AutoStart registry key updated"));
  EXPECT_EQ(readFile(file), first);

  velkor::test::LogMark off;
  Platform::enableAutoStart(false);
  EXPECT_TRUE(off.has("[Platform] AutoStart registry key removed"));
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Instance 4 shows up in two places, as " #4" in the name and as "--instance=4" in the command;
// the default entry has neither.
INSTANTIATE_TEST_SUITE_P(Instances,
                         AutostartInstances,
                         ::testing::Values(InstanceCase{"", "Velkor Signage", " --autostarted"},
                                           InstanceCase{"4", "Velkor Signage #4",
                                                        " --autostarted --instance=4"}));

TEST_F(Autostart, EntriesOfTwoInstancesLiveSideBySide) {
  InstanceParameters::getInstance().set("instance", "");
  Platform::enableAutoStart(true);
  InstanceParameters::getInstance().set("instance", "4");
  Platform::enableAutoStart(true);
  EXPECT_TRUE(std::filesystem::exists(autostartFile("Velkor Signage")));
  EXPECT_TRUE(std::filesystem::exists(autostartFile("Velkor Signage #4")));
  // The instance is still 4, so only that entry may go; removing by a common name prefix would
  // take the default entry too.
  Platform::enableAutoStart(false);
  EXPECT_TRUE(std::filesystem::exists(autostartFile("Velkor Signage")));
  EXPECT_FALSE(std::filesystem::exists(autostartFile("Velkor Signage #4")));
}

// An entry the user switched off, or one that runs something else, is written again.
TEST_F(Autostart, SwitchedOffOrChangedEntriesAreRewritten) {
  Platform::enableAutoStart(true);
  std::filesystem::path file = autostartFile("Velkor Signage");
  const std::string good = readFile(file);
  // The first two variants add a key that switches off an otherwise right entry, the third has the
  // argument in capitals, and the last cannot be parsed as a key file.
  const std::string variants[] = {
      good + "Hidden=true\n",
      good + "X-GNOME-Autostart-enabled=false\n",
      "[Desktop Entry]\nType=Application\nName=Velkor Signage\nExec=\"" +
          Path::getMonitorExePath().string() + "\" --AUTOSTARTED\n",
      "not a desktop entry\n",
  };
  for (const std::string& variant : variants) {
    // The temporary stream closes at the end of this statement, so the variant is on disk before
    // enableAutoStart looks at it.
    std::ofstream(file) << variant;
    velkor::test::LogMark mark;
    Platform::enableAutoStart(true);
    EXPECT_TRUE(mark.has("[Platform] AutoStart registry key updated")) << variant;
    // The rewrite has to restore the exact original text, so nothing of the variant, such as an
    // added Hidden key, may survive.
    EXPECT_EQ(readFile(file), good) << variant;
  }
}

// Removal can be repeated: with no file to delete, the log shows the same success line and no
// error.
TEST_F(Autostart, RemovingAMissingEntryCountsAsRemoved) {
  velkor::test::LogMark mark;
  Platform::enableAutoStart(false);
  EXPECT_TRUE(mark.has("[Platform] AutoStart registry key removed"));
  EXPECT_FALSE(mark.has("[Platform] Error deleting the registry key"));
}

TEST_F(Autostart, CallLinesNameTheFlagAndInstance) {
  InstanceParameters::getInstance().set("instance", "4");
  velkor::test::LogMark mark;
  Platform::enableAutoStart(true);
  EXPECT_TRUE(mark.has("[INFO] [Platform] enableAutoStart 1 instance 4"));
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG: with pt_BR, fr_FR and de_DE set, the result
// is pt-BR. The encoding and the modifier are dropped and the underscore becomes a hyphen, so
// fr_CA.UTF-8@euro gives fr-CA. C and POSIX name no language and give en-US, and ja stays without
// a region.
TEST(UserLocale, FromTheLocaleVariables) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char* expected;
  } cases[] = {
      {"", "", "de_DE.UTF-8", "de-DE"},     {"", "fr_CA.UTF-8@euro", "de_DE", "fr-CA"},
      {"pt_BR", "fr_FR", "de_DE", "pt-BR"}, {"", "", "C.UTF-8", "en-US"},
      {"POSIX", "", "", "en-US"},           {"", "", "", "en-US"},
      {"", "", "sr_RS@latin", "sr-RS"},     {"", "", "ja", "ja"},
  };
  for (const Case& c : cases) {
    // The last argument makes setenv overwrite, so neither the surrounding environment nor the
    // previous row leaks into this one.
    setenv("LC_ALL", c.all, 1);
    setenv("LC_MESSAGES", c.messages, 1);
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(Platform::getUserLocale(), c.expected) << c.all << "|" << c.messages << "|" << c.lang;
  }
  // The environment belongs to the whole process; later tests must not see the last row's values.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
}

}  // namespace
