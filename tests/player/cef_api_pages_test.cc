// The test-mode pages of tests/cef-api in the real player: each page runs as the player's
// test page and ends the run with its summary line; a failed case fails the test and the
// player's log names it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/instance_parameters.h"
#include "common/settings.h"
#include "player_process.h"  // Xlib after GoogleTest: its macros clash with GoogleTest names.

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

// One instance for every run of this program: the settings key is fixed per process.
constexpr char kInstance[] = "2";

// The lines of `log` that report the page's cases.
std::string caseLines(const std::string& log) {
  std::istringstream in(log);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.find("FAILED ") != std::string::npos ||
        line.find("__TEST_COMPLETE__") != std::string::npos)
      out += line + "\n";
  }
  return out;
}

class CefApiPagesTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", kInstance); }
};

TEST_P(CefApiPagesTest, PagePassesInThePlayer) {
  Settings::setString("test-exit-code", "unset");
  PlayerProcess player({std::string("--instance=") + kInstance, "--test-mode",
                        std::string("--test-url=https://player/test/") + GetParam()});
  std::optional<int> code = player.waitForExit(90s);
  ASSERT_TRUE(code.has_value()) << player.log();
  const std::string log = player.log();
  ASSERT_NE(log.find("[SignagePlayerClient] Test suite complete, shutting down"), std::string::npos)
      << log;
  EXPECT_EQ(Settings::getString("test-exit-code"), "0") << caseLines(log);
  EXPECT_NE(log.find("\"failed\":0"), std::string::npos) << caseLines(log);
}

INSTANTIATE_TEST_SUITE_P(Pages,
                         CefApiPagesTest,
                         ::testing::Values("bridge.html", "fs.html"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace velkor::test
