// Stop-reason records and their precedence against the real settings store.
#include "common/stop_reason.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <regex>
#include <vector>

#include "common/logger.h"
#include "common/settings.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono;

// Gives the caller an empty settings folder, so values stored by an earlier test or case do not
// decide the outcome of the next one.
void useFreshStore(const std::string& hint) {
  setenv("XDG_CONFIG_HOME", velkor::test::makeTempDir(hint).c_str(), 1);
}

// Returns the log entries added after `mark`, a history size taken earlier, without the first word
// of each entry. An entry with no space stays whole, because npos + 1 wraps to 0. The index is
// right only while the history drops nothing from its front.
std::vector<std::string> linesSince(size_t mark) {
  const auto history = Logger::snapshot();
  std::vector<std::string> lines;
  for (size_t i = mark; i < history.size(); ++i)
    lines.push_back(history[i].text.substr(history[i].text.find(' ') + 1));
  return lines;
}

// Seconds since the epoch of a "%Y-%m-%dT%H:%M:%SZ" text; -1 when it has another form.
int64_t parseTimestamp(const std::string& text) {
  // The pattern is checked first because strptime is more lenient and would also take a month of
  // one digit.
  if (!std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
    return -1;
  std::tm utc{};
  if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc))
    return -1;
  // timegm reads the fields as UTC; mktime would apply the local time zone.
  return timegm(&utc);
}

int64_t nowSeconds() {
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// First in this file: nothing has recorded a start time yet.
TEST(StopReasonTest, UptimeIsZeroBeforeStartAndNeverNegative) {
  EXPECT_EQ(getUptimeSeconds(), 0);
  // 5.7 seconds must give 5: the uptime is cut to whole seconds, not rounded.
  appStartTime() = steady_clock::now() - milliseconds(5700);
  EXPECT_EQ(getUptimeSeconds(), 5);
  // A start time 30 seconds ahead would come out as -30 by plain subtraction; 0 is expected.
  appStartTime() = steady_clock::now() + seconds(30);
  EXPECT_EQ(getUptimeSeconds(), 0);
  appStartTime() = steady_clock::now();
  EXPECT_EQ(getUptimeSeconds(), 0);
}

TEST(StopReasonTest, TimestampIsUtcWholeSeconds) {
  // Tokyo is nine hours ahead of UTC, so a formatter using local time would print 09:00:00 for the
  // epoch and fail.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  struct Case {
    system_clock::time_point time;
    const char* text;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {system_clock::time_point{seconds(1714979289) + milliseconds(999)}, "2024-05-06T07:08:09Z"},
      {system_clock::time_point{seconds(946684799)}, "1999-12-31T23:59:59Z"},
      {system_clock::time_point{seconds(2147483648)}, "2038-01-19T03:14:08Z"},
  };
  // The second case carries 999 ms and must still end in :09. The last one is one second beyond
  // the range of a signed 32-bit counter.
  for (const auto& c : cases) {
    const std::string text = StopReason::formatTimestamp(c.time);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.size(), 20u);
  }
  unsetenv("TZ");
  tzset();
}

// The table spells out three rules. "power-failure" is written only when nothing is stored,
// "clean-quit" only over nothing or over "power-failure", and the other reasons listed replace
// whatever is there.
TEST(StopReasonTest, Precedence) {
  struct Case {
    const char* stored;
    const char* reason;
    bool written;
  } cases[] = {
      {"", "power-failure", true},
      {"power-failure", "power-failure", false},
      {"clean-quit", "power-failure", false},
      {"render-crash", "power-failure", false},
      {"", "clean-quit", true},
      {"power-failure", "clean-quit", true},
      {"render-crash", "clean-quit", false},
      {"clean-update", "clean-quit", false},
      {"clean-restart", "clean-quit", false},
      {"anr", "clean-quit", false},
      {"clean-quit", "clean-quit", false},
      {"clean-quit", "render-crash", true},
      {"power-failure", "clean-update", true},
      {"render-crash", "clean-restart", true},
      {"anr", "crash", true},
      {"", "paint-stall", true},
      {"crash", "anr", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " <- " + c.reason);
    useFreshStore("precedence-" + std::to_string(n++));
    // An empty `stored` leaves the store without a record, as on a first run. The refused cases
    // all have a stored reason, so the time and the 77 set here are there to compare with later.
    if (c.stored[0]) {
      Settings::setString("stopReason", c.stored);
      Settings::setString("stopTs", "2000-01-01T00:00:00Z");
      Settings::setInt64("stopAppUptime", 77);
    }
    // Taken on both sides of the call, so the stored time may fall on either side of a second's
    // change without failing the test.
    const int64_t before = nowSeconds();
    const size_t mark = Logger::snapshot().size();
    StopReason::set(c.reason, 123);
    const int64_t after = nowSeconds();
    const auto lines = linesSince(mark);
    if (c.written) {
      EXPECT_EQ(Settings::getString("stopReason"), c.reason);
      EXPECT_EQ(Settings::getInt64("stopAppUptime"), 123);
      const int64_t ts = parseTimestamp(Settings::getString("stopTs"));
      EXPECT_GE(ts, before);
      EXPECT_LE(ts, after);
      // The lines are indexed from the end, so a short list must stop the test here; size() - 3
      // would wrap around.
      ASSERT_GE(lines.size(), 4u);
      // Written in this order: reason, uptime, time.
      EXPECT_EQ(lines[lines.size() - 3],
                "[INFO] [Settings] wrote REG_SZ  stopReason  =  " + std::string(c.reason));
      EXPECT_EQ(lines[lines.size() - 2],
                "[INFO] [Settings] wrote REG_QWORD  stopAppUptime  =  123");
      // Only the beginning is compared, since the time that follows differs from run to run.
      EXPECT_EQ(lines[lines.size() - 1].rfind("[INFO] [Settings] wrote REG_SZ  stopTs  =  ", 0),
                0u);
    } else {
      EXPECT_EQ(Settings::getString("stopReason"), c.stored);
      EXPECT_EQ(Settings::getString("stopTs"), "2000-01-01T00:00:00Z");
      EXPECT_EQ(Settings::getInt64("stopAppUptime"), 77);
      const std::string refusal =
          std::string(c.reason) == "power-failure"
              ? "[INFO] [StopReason] not writting power-failure because we already have stopReason "
              : "[INFO] [StopReason] not writting clean-quit because we already have a "
                "stop-reason ";
      // Comparing the whole list also proves that a refusal logs one read and one message and
      // writes nothing.
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "[INFO] [Settings] read REG_SZ  stopReason  =  " + std::string(c.stored),
                           refusal + c.stored}));
    }
  }
}

TEST(StopReasonTest, SaveLastStopReasonMovesAndEmptiesTheRecord) {
  useFreshStore("save");
  Settings::setString("stopReason", "render-crash");
  Settings::setString("stopTs", "2024-05-06T07:08:09Z");
  Settings::setInt64("stopAppUptime", 4321);
  // An older last value is present, so the move has to overwrite it.
  Settings::setString("lastStopReason", "older");
  const size_t mark = Logger::snapshot().size();
  StopReason::saveLastStopReason();
  EXPECT_EQ(linesSince(mark).front(), "[INFO] [StopReason] saveLastStopReason");
  EXPECT_EQ(Settings::getString("lastStopReason"), "render-crash");
  EXPECT_EQ(Settings::getString("lastStopTs"), "2024-05-06T07:08:09Z");
  EXPECT_EQ(Settings::getInt64("lastStopAppUptime"), 4321);
  EXPECT_EQ(Settings::getString("stopReason"), "");
  EXPECT_EQ(Settings::getString("stopTs"), "");
  EXPECT_EQ(Settings::getInt64("stopAppUptime"), 0);

  // A first run: nothing stored yet, the last values end up empty.
  useFreshStore("save-first");
  StopReason::saveLastStopReason();
  EXPECT_EQ(Settings::getString("lastStopReason"), "");
  EXPECT_EQ(Settings::getString("lastStopTs"), "");
  EXPECT_EQ(Settings::getInt64("lastStopAppUptime"), 0);
  EXPECT_EQ(Settings::getString("stopReason"), "");
}

TEST(StopReasonTest, NormalRunAndPowerCut) {
  useFreshStore("run");
  // Previous run ended cleanly.
  Settings::setString("stopReason", "clean-quit");
  StopReason::saveLastStopReason();
  StopReason::set("power-failure", 0);   // first heartbeat
  StopReason::set("power-failure", 10);  // later heartbeats only log
  // The second heartbeat was refused because "power-failure" was already stored, so the uptime is
  // still the 0 of the first and not 10.
  EXPECT_EQ(Settings::getInt64("stopAppUptime"), 0);
  // A power cut leaves "power-failure"; the next start moves it to the last values.
  StopReason::saveLastStopReason();
  EXPECT_EQ(Settings::getString("lastStopReason"), "power-failure");
  StopReason::set("power-failure", 0);
  // A normal end may replace "power-failure", and the uptime of 42 is stored along with it.
  StopReason::set("clean-quit", 42);  // normal end
  EXPECT_EQ(Settings::getString("stopReason"), "clean-quit");
  EXPECT_EQ(Settings::getInt64("stopAppUptime"), 42);
}

}  // namespace
