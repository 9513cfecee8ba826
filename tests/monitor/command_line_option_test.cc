// Reading "--name=value" out of the monitor's joined command line.
#include "monitor/command_line_option.h"

#include <gtest/gtest.h>

namespace {

struct OptionCase {
  std::string commandLine;
  std::string value;
};

class CommandLineOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CommandLineOptionTest, ValueRunsToTheNextBlank) {
  EXPECT_EQ(getCommandLineOption(GetParam().commandLine, "instance"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         CommandLineOptionTest,
                         ::testing::Values(OptionCase{"/opt/m --instance=3", "3"},
                                           OptionCase{"/opt/m --instance=3 --autostarted", "3"},
                                           OptionCase{"/opt/m --autostarted", ""},
                                           OptionCase{"/opt/m --instance=", ""},
                                           OptionCase{"/opt/m --instance=03", "03"},
                                           OptionCase{"/opt/m \"--instance=2\"", "2\""},
                                           OptionCase{"/opt/m --instance=4 --instance=5", "4"},
                                           OptionCase{"/opt/m x--instance=6", "6"}));

TEST(JoinCommandLineTest, JoinsWithSingleBlanks) {
  EXPECT_EQ(joinCommandLine({"/opt/Velkor Signage Monitor", "--instance=2"}),
            "/opt/Velkor Signage Monitor --instance=2");
}

}  // namespace
