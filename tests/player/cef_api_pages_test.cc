// The test-mode pages of tests/cef-api in the real player: each page runs as the player's
// test page and ends the run with its summary line; a failed case fails the test and the
// player's log names it.
#include <gtest/gtest.h>

#include <string>

#include "common/instance_parameters.h"
#include "common/settings.h"
#include "test_page.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

// One instance for every run of this program: the settings key is fixed per process.
constexpr char kInstance[] = "2";

class CefApiPagesTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", kInstance); }
};

TEST_P(CefApiPagesTest, PagePassesInThePlayer) {
  Settings::setString("test-exit-code", "unset");
  PlayerProcess player(testPageArguments(kInstance, GetParam()));
  std::string log;
  ASSERT_NO_FATAL_FAILURE(expectPagePassed(player, 90s, log));
  EXPECT_NE(log.find("[SignagePlayerClient] Test suite complete, shutting down"), std::string::npos)
      << log;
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
