// A test-mode page of tests/cef-api run in the real player: the player's arguments for
// it, the log lines that report its cases, and the check that it passed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"
#include "player_process.h"  // Xlib after GoogleTest: its macros clash with GoogleTest names.

namespace velkor::test {

// The player's arguments that run `page` (its path below https://player/test/, with any
// query) as the test page of instance `instance`.
inline std::vector<std::string> testPageArguments(const std::string& instance,
                                                  const std::string& page) {
  return {"--instance=" + instance, "--test-mode", "--test-url=https://player/test/" + page};
}

// The lines of `log` that report the page's cases: its failures and its summary, and
// the lines holding any of `alsoShown`.
inline std::string caseLines(const std::string& log,
                             std::initializer_list<std::string_view> alsoShown = {}) {
  std::istringstream in(log);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    bool shown = line.find("FAILED ") != std::string::npos ||
                 line.find("__TEST_COMPLETE__") != std::string::npos;
    for (std::string_view part : alsoShown)
      shown = shown || line.find(part) != std::string::npos;
    if (shown)
      out += line + "\n";
  }
  return out;
}

// Waits up to `timeout` for the player that runs a test page to end (a fatal failure
// when it does not), puts its log into `log` and checks that the page passed: the exit
// code the page stored and its summary's count of failed cases.
inline void expectPagePassed(PlayerProcess& player,
                             std::chrono::milliseconds timeout,
                             std::string& log,
                             std::initializer_list<std::string_view> alsoShown = {}) {
  std::optional<int> code = player.waitForExit(timeout);
  log = player.log();
  ASSERT_TRUE(code.has_value()) << log;
  EXPECT_EQ(Settings::getString("test-exit-code"), "0") << caseLines(log, alsoShown);
  EXPECT_NE(log.find("\"failed\":0"), std::string::npos) << caseLines(log, alsoShown);
}

}  // namespace velkor::test
