// A stall is a gap of more than 15000 ms since the last painted frame, or no frame at all
// since the last reset, seen once the grace deadline has passed while painting is expected.
#include "player/browser/paint_watchdog.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "common/logger.h"
#include "common/sentry_reporter.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"

namespace {

// Decides on a repeating TID_UI tick whether the player page has stopped delivering frames, then
// logs and reports the stall. Paint messages stamp last_paint_ms_, visibility messages set
// painting_expected_, and arm, reset and extendGrace move the deadline before which no stall is
// judged. check weighs that state together with the callback given at construction. arm has to run
// first, because it starts the ticks.
constexpr int64_t kTickMs = 5000;
constexpr int64_t kCreationGraceMs = 60000;
constexpr int64_t kGraceMs = 30000;
constexpr int64_t kStallMs = 15000;

}  // namespace

PaintWatchdog::PaintWatchdog(std::function<bool()> playerShowing)
    : player_showing_(std::move(playerShowing)) {}

int64_t PaintWatchdog::nowMs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         1000000;
}

void PaintWatchdog::arm(int64_t now) {
  last_paint_ms_ = 0;
  painting_expected_ = false;
  stall_reported_ = false;
  paint_deadline_ms_ = now + kCreationGraceMs;
  if (!watchdog_posted_) {
    watchdog_posted_ = true;
    post(kTickMs, "[ClientManager] failed to post initial paintWatchdogTick", true);
  }
}

void PaintWatchdog::onPlayerPainted(int64_t now) {
  // A new frame ends the reported stall, so a later one is reported again.
  stall_reported_ = false;
  last_paint_ms_ = now;
}

void PaintWatchdog::setPaintingExpected(bool visible, int64_t now) {
  // Grace is given only on the change from hidden to visible; repeated visible probes would
  // otherwise keep pushing the deadline ahead of the checks.
  if (visible && !painting_expected_)
    extendGrace(now);
  painting_expected_ = visible;
}

void PaintWatchdog::reset(int64_t now) {
  last_paint_ms_ = 0;
  painting_expected_ = false;
  stall_reported_ = false;
  extendGrace(now);
}

void PaintWatchdog::extendGrace(int64_t now) {
  // The maximum never shortens a grace: a reset 5000 ms after arm compares 60000 with 35000 and
  // keeps 60000.
  paint_deadline_ms_ = std::max(paint_deadline_ms_, now + kGraceMs);
}

bool PaintWatchdog::check(int64_t now) {
  // An empty callback counts as not showing; calling an empty std::function would throw.
  if (!painting_expected_ || now < paint_deadline_ms_ || !player_showing_ || !player_showing_())
    return false;
  // -1 marks that no frame has come since the last reset and bypasses the limit below. With a last
  // paint at 40000, a check at 55000 gives 15000 and passes, while 55001 is a stall.
  const int64_t stall = last_paint_ms_ == 0 ? -1 : now - last_paint_ms_;
  if (stall >= 0 && stall <= kStallMs)
    return false;
  if (stall_reported_)
    return false;
  stall_reported_ = true;
  // One item: the logger would put blanks around a streamed number.
  LOG(WARNING) << "[ClientManager] player paint stalled (" + std::to_string(stall) +
                      "ms since last frame); reporting to Sentry (restart suppressed)";
  SentryReporter::captureMessage(
      "paint-stall-watchdog", "player paint stalled; restart suppressed for measurement",
      "gpu-paint-stall", {{"stall_ms", stall < 0 ? "unknown" : std::to_string(stall)}});
  return true;
}

void PaintWatchdog::tick() {
  CEF_REQUIRE_UI_THREAD();
  check(nowMs());
  post(kTickMs, "[ClientManager] failed to reschedule paintWatchdogTick", false);
}

void PaintWatchdog::post(int64_t delayMs, const char* failureText, bool initial) {
  if (!CefPostDelayedTask(
          TID_UI, [this] { tick(); }, delayMs)) {
    LOG(ERROR) << failureText;
    // Lets a later arm try again to start the ticks.
    if (initial)
      watchdog_posted_ = false;
  }
}
