// The one reading of the switch "instance" that the player, its web processes and the
// monitor share: where the switch is found, which value counts, which values are valid,
// the instance a program settles on with the install folder as fallback, and how the
// player and the monitor settle their own.
#include "common/instance_switch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "platform/known_folders.h"

namespace {

struct ReadCase {
  std::vector<std::string> words;
  std::string value;
};

class InstanceSwitchReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(InstanceSwitchReadTest, BothFormsGiveTheSameValue) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(InstanceSwitch::read(c.words), c.value);
  std::vector<const char*> argv;
  for (const std::string& word : c.words)
    argv.push_back(word.c_str());
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  commandLine->InitFromArgv(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(InstanceSwitch::read(commandLine), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    InstanceSwitchReadTest,
    ::testing::Values(ReadCase{{"/opt/m", "--instance=3"}, "3"},
                      ReadCase{{"/opt/m", "--autostarted", "--instance=3", "--screensaver"}, "3"},
                      ReadCase{{"/opt/m", "--autostarted"}, ""},
                      ReadCase{{"/opt/m", "--instance="}, ""},
                      // Given twice, the last one counts, in every program.
                      ReadCase{{"/opt/m", "--instance=4", "--instance=8"}, "8"},
                      ReadCase{{"/opt/m", "-instance=5"}, "5"},
                      ReadCase{{"/opt/m", "--INSTANCE=6"}, "6"},
                      // Not a switch: inside another word, quoted, or after "--".
                      ReadCase{{"/opt/m", "x--instance=6"}, ""},
                      ReadCase{{"/opt/m", "\"--instance=2\""}, ""},
                      ReadCase{{"/opt/m", "--", "--instance=2"}, ""},
                      ReadCase{{"/opt/m", "--url=https://a/?--instance=7"}, ""},
                      // Values are taken whole, blanks and all.
                      ReadCase{{"/opt/m", "--instance= 4"}, " 4"},
                      ReadCase{{"/opt/m", "--instance=04"}, "04"}));

// A value is valid when the whole text reads as a decimal number from 2 to 8; it is
// then used as written ("03" stays "03").
TEST(InstanceSwitchTest, WholeDecimalNumbersFromTwoToEightAreValid) {
  const struct {
    const char* value;
    bool valid;
  } cases[] = {
      {"2", true},
      {"3", true},
      {"4", true},
      {"5", true},
      {"6", true},
      {"7", true},
      {"8", true},
      {"03", true},
      {"04", true},
      {"08", true},
      {"0003", true},
      {"", false},
      {"0", false},
      {"1", false},
      {"9", false},
      {"09", false},
      {"10", false},
      {"00", false},
      {"3a", false},
      {"3x", false},
      {"abc", false},
      {"x", false},
      {" 4", false},
      {"4 ", false},
      {"+4", false},
      {"-4", false},
      {"-03", false},
      {"0x4", false},
      {"4.0", false},
      {"2.5", false},
      {"99999999999", false},
      {"\xd9\xa4", false},  // ARABIC-INDIC DIGIT FOUR
  };
  for (const auto& c : cases)
    EXPECT_EQ(InstanceSwitch::isValid(c.value), c.valid) << "'" << c.value << "'";
}

TEST(InstanceSwitchTest, SettledInstanceFallsBackToTheInstallFolder) {
  const std::filesystem::path plain = "/opt/velkor/Velkor Signage Player";
  const std::filesystem::path numbered =
      platform::userDataFolder() / "Velkor Signage #5" / "Velkor Signage Player";
  EXPECT_EQ(InstanceSwitch::settled({plain.string(), "--instance=3"}, plain), "3");
  EXPECT_EQ(InstanceSwitch::settled({plain.string()}, plain), "");
  EXPECT_EQ(InstanceSwitch::settled({numbered.string()}, numbered), "5");
  EXPECT_EQ(InstanceSwitch::settled({numbered.string(), "--instance="}, numbered), "5");
  // The switch wins over the folder.
  EXPECT_EQ(InstanceSwitch::settled({numbered.string(), "--instance=2"}, numbered), "2");
  // A valid value is taken as written.
  EXPECT_EQ(InstanceSwitch::settled({plain.string(), "--instance=04"}, plain), "04");
  // An invalid value settles nothing: that program ends at its start.
  EXPECT_EQ(InstanceSwitch::settled({plain.string(), "--instance=+4"}, plain), std::nullopt);
  EXPECT_EQ(InstanceSwitch::settled({numbered.string(), "--instance=9"}, numbered), std::nullopt);
}

TEST(InstanceSwitchTest, OwnInstanceIsStoredLoggedAndNamesTheLock) {
  using InstanceSwitch::Program;
  const std::filesystem::path plain = "/opt/velkor/Velkor Signage Player";
  const std::filesystem::path numbered =
      platform::userDataFolder() / "Velkor Signage #5" / "Velkor Signage Player";
  struct Case {
    std::string value;
    std::filesystem::path programFile;
    Program program;
    std::optional<std::string> lockName;
    std::string stored;  // under "instance"; "<unchanged>" when nothing is stored
    std::string line;
  } cases[] = {
      {"3", plain, Program::Player, "velkor-signage#3-player", "3",
       "[INFO] [Player] running instance # 3"},
      {"3", plain, Program::Monitor, "velkor-signage#3-monitor", "3",
       "[INFO] [Monitor] Stored instance ' 3 ' in global context"},
      {"2", numbered, Program::Player, "velkor-signage#2-player", "2",
       "[INFO] [Player] running instance # 2"},
      {"", numbered, Program::Player, "velkor-signage#5-player", "5",
       "[INFO] [Player] detected instance # 5"},
      {"", numbered, Program::Monitor, "velkor-signage#5-monitor", "5",
       "[INFO] [Player] detected instance # 5"},
      {"", plain, Program::Player, "velkor-signage-player", "",
       "[INFO] [Player] running default instance"},
      {"", plain, Program::Monitor, "velkor-signage-monitor", "",
       "[INFO] [Player] running default instance"},
      {"9", numbered, Program::Player, std::nullopt, "<unchanged>",
       "[WARNING] [Player] Invalid instance parameter ' 9 '. Must be numeric and between 2 and 8"},
      {"03", plain, Program::Player, "velkor-signage#03-player", "03",
       "[INFO] [Player] running instance # 03"},
      {"04", plain, Program::Monitor, "velkor-signage#04-monitor", "04",
       "[INFO] [Monitor] Stored instance ' 04 ' in global context"},
      {" 4", plain, Program::Monitor, std::nullopt, "<unchanged>",
       "[WARNING] [Monitor] Invalid instance parameter '  4 '. Must be numeric and between 2 and "
       "8"},
  };
  InstanceParameters& parameters = InstanceParameters::getInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + " " + c.programFile.string());
    parameters.set("instance", "<unchanged>");
    EXPECT_EQ(InstanceSwitch::settleOwn(c.value, c.programFile, c.program), c.lockName);
    EXPECT_EQ(parameters.getString("instance"), c.stored);
    const auto history = Logger::snapshot();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().text, std::to_string(getpid()) + " " + c.line);
  }
}

}  // namespace
