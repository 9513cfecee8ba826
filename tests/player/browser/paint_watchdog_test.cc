// PaintWatchdog: stall detection at given steady times, each report sent by the real crash
// reporter to a local receiver, and the ticks on a bound UI context.
#include "player/browser/paint_watchdog.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "common/logger.h"
#include "common/sentry_reporter.h"
#include "engine/thread_registry.h"
#include "support/envelope_receiver.h"
#include "support/log_mark.h"

namespace {

using json = nlohmann::json;
using velkor::test::EnvelopeReceiver;
using velkor::test::LogMark;

EnvelopeReceiver* gReceiver = nullptr;

class PaintWatchdogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gReceiver = new EnvelopeReceiver();
    setenv("VELKOR_SENTRY_DSN", gReceiver->dsn().c_str(), 1);
    SentryReporter::start(SentryReporter::kPlayerDatabaseName, false, 0, std::string(""));
  }
  static void TearDownTestSuite() {
    SentryReporter::close();
    delete gReceiver;
    gReceiver = nullptr;
  }

  // Stall events received so far.
  static std::vector<json> stallEvents() { return stallEventsOf(gReceiver->received()); }
  static std::vector<json> stallEventsOf(const std::vector<velkor::test::ReceivedEnvelope>& all) {
    std::vector<json> events;
    for (const auto& request : all) {
      for (const auto& item : request.items) {
        json event = item.json();
        if (item.header.value("type", "") == "event" &&
            event.value("logger", "") == "paint-stall-watchdog")
          events.push_back(event);
      }
    }
    return events;
  }

  // Waits until `count` stall events have arrived, then a little longer for any extra one.
  static std::vector<json> waitStallEvents(size_t count) {
    gReceiver->waitFor([&](const auto& all) { return stallEventsOf(all).size() >= count; },
                       std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return stallEvents();
  }

  bool showing_ = true;
  size_t before_ = stallEvents().size();
};

TEST_F(PaintWatchdogTest, VisiblePageThatNeverPaintsIsReportedOnceAsUnknown) {
  PaintWatchdog watchdog([this] { return showing_; });
  const int64_t t0 = 1000000;
  watchdog.arm(t0);  // no UI thread bound: the tick is not posted
  watchdog.setPaintingExpected(true, t0 + 1000);
  // The creation grace of 60000 ms holds.
  EXPECT_FALSE(watchdog.check(t0 + 59999));
  LogMark mark;
  EXPECT_TRUE(watchdog.check(t0 + 60000));
  EXPECT_TRUE(
      mark.has("[WARNING] [ClientManager] player paint stalled (-1ms since last frame); "
               "reporting to Sentry (restart suppressed)"));
  // The stall lasts: reported once.
  EXPECT_FALSE(watchdog.check(t0 + 65000));
  EXPECT_FALSE(watchdog.check(t0 + 70000));

  auto events = waitStallEvents(before_ + 1);
  ASSERT_EQ(events.size(), before_ + 1);
  const json& event = events.back();
  EXPECT_EQ(event["message"]["formatted"],
            "player paint stalled; restart suppressed for measurement");
  EXPECT_EQ(event["fingerprint"], json::array({"gpu-paint-stall"}));
  EXPECT_EQ(event["extra"]["stall_ms"], "unknown");
}

TEST_F(PaintWatchdogTest, GapsUpTo15000MsAreNoStallAndANewFrameReArmsTheReport) {
  PaintWatchdog watchdog([this] { return showing_; });
  const int64_t t0 = 5000000;
  watchdog.arm(t0);
  watchdog.setPaintingExpected(true, t0);
  int64_t t = t0;
  for (int i = 0; i < 20; ++i) {  // frames every 5000 ms, past the grace
    t += 5000;
    watchdog.onPlayerPainted(t);
    EXPECT_FALSE(watchdog.check(t + 4999));
  }
  EXPECT_FALSE(watchdog.check(t + 15000));
  LogMark mark;
  EXPECT_TRUE(watchdog.check(t + 15001));
  EXPECT_TRUE(
      mark.has("[WARNING] [ClientManager] player paint stalled (15001ms since last frame); "
               "reporting to Sentry (restart suppressed)"));
  EXPECT_FALSE(watchdog.check(t + 20000));
  watchdog.onPlayerPainted(t + 21000);
  EXPECT_TRUE(watchdog.check(t + 21000 + 15001));

  auto events = waitStallEvents(before_ + 2);
  ASSERT_EQ(events.size(), before_ + 2);
  EXPECT_EQ(events[before_]["extra"]["stall_ms"], "15001");
  EXPECT_EQ(events[before_ + 1]["extra"]["stall_ms"], "15001");
}

TEST_F(PaintWatchdogTest, HiddenWindowInvisiblePageAndResetsSuppressReports) {
  PaintWatchdog watchdog([this] { return showing_; });
  const int64_t t0 = 9000000;
  watchdog.arm(t0);
  watchdog.setPaintingExpected(true, t0);
  watchdog.onPlayerPainted(t0 + 1000);
  // Hidden window or open dialog.
  showing_ = false;
  EXPECT_FALSE(watchdog.check(t0 + 100000));
  showing_ = true;
  // Shown again: at least 30000 ms of grace from that moment.
  watchdog.extendGrace(t0 + 100000);
  EXPECT_FALSE(watchdog.check(t0 + 129999));
  // Not visible.
  watchdog.setPaintingExpected(false, t0 + 120000);
  EXPECT_FALSE(watchdog.check(t0 + 140000));
  // Visible again: a fresh grace; a load start resets everything.
  watchdog.setPaintingExpected(true, t0 + 140000);
  EXPECT_FALSE(watchdog.check(t0 + 169999));
  watchdog.reset(t0 + 169999);
  EXPECT_FALSE(watchdog.check(t0 + 190000));  // not expected after a reset
  watchdog.setPaintingExpected(true, t0 + 190000);
  EXPECT_FALSE(watchdog.check(t0 + 219999));
  EXPECT_TRUE(watchdog.check(t0 + 220000));  // nothing painted since the reset
  auto events = waitStallEvents(before_ + 1);
  ASSERT_EQ(events.size(), before_ + 1);
  EXPECT_EQ(events.back()["extra"]["stall_ms"], "unknown");
}

TEST_F(PaintWatchdogTest, InitialPostFailureIsLoggedAndRetriedAtTheNextArming) {
  PaintWatchdog watchdog([this] { return showing_; });
  LogMark first;
  watchdog.arm(PaintWatchdog::nowMs());
  EXPECT_TRUE(first.has("[ERROR] [ClientManager] failed to post initial paintWatchdogTick"));
  LogMark second;
  watchdog.arm(PaintWatchdog::nowMs());
  EXPECT_TRUE(second.has("[ERROR] [ClientManager] failed to post initial paintWatchdogTick"));
}

TEST_F(PaintWatchdogTest, TicksRunEvery5000MsOnTheUiThread) {
  GMainContext* context = g_main_context_new();
  ASSERT_TRUE(engine::bindThread(TID_UI, context));
  int checks = 0;
  {
    PaintWatchdog watchdog([&] {
      ++checks;
      return false;
    });
    const int64_t start = PaintWatchdog::nowMs();
    watchdog.arm(start - 60000);  // grace over at once
    watchdog.setPaintingExpected(true, start - 60000);
    while (checks < 2 && PaintWatchdog::nowMs() - start < 15000)
      g_main_context_iteration(context, TRUE);
    const int64_t took = PaintWatchdog::nowMs() - start;
    EXPECT_EQ(checks, 2);
    EXPECT_GE(took, 10000);
    engine::unbindThread(TID_UI);
  }
  g_main_context_unref(context);
}

}  // namespace
