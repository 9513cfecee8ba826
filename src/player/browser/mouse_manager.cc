// The hide deadline is wall-clock seconds, the debounce steady nanoseconds: a clock set
// forward hides the cursor at the next check, one set back delays the hide.
#include "player/browser/mouse_manager.h"

#include <chrono>

#include "common/logger.h"
#include "engine/thread_check.h"
#include "platform/cursor_visibility.h"
#include "player/browser/browser_app.h"

namespace {

// Runs a check on TID_UI that posts itself again, compares the wall clock with a hide deadline and
// posts the cursor hide once that deadline has passed. Accepted mouse activity moves the deadline
// forward and posts the show, so both sides meet in hide_deadline_s_ and cursor_hidden_. A
// deadline of 0 means that no hide is due. init has to run before checks can happen, since it
// creates the task that each run posts again.
constexpr int64_t kIdleSeconds = 10;
constexpr int64_t kCheckIntervalMs = 1000;
constexpr int64_t kDebounceNs = 100000000;

int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class HideCheckerTask : public CefTask {
 public:
  explicit HideCheckerTask(MouseManager* manager) : manager_(manager) {}
  void Execute() override { manager_->hideChecker(); }

 private:
  // Not owned: the manager is a function-local static, so it lives until the process exits.
  MouseManager* manager_;
  IMPLEMENT_REFCOUNTING(HideCheckerTask);
};

}  // namespace

MouseManager& MouseManager::instance() {
  static MouseManager manager;
  return manager;
}

MouseManager::MouseManager() {
  LOG(INFO) << "[MouseManager] ctor";
}

MouseManager::~MouseManager() {
  LOG(INFO) << "[MouseManager] dtor";
  checker_task_ = nullptr;
}

void MouseManager::init() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[MouseManager] init";
  if (BrowserApp::IsDeveloperMode()) {
    LOG(INFO) << "[MouseManager] developer mode active, skipping mouse hide";
    return;
  }
  checker_task_ = new HideCheckerTask(this);
  if (!CefPostDelayedTask(TID_UI, checker_task_, kCheckIntervalMs))
    LOG(ERROR) << "[MouseManager] failed to post hide checker to UI thread";
  // Setting this after the post is fine: the check is delayed and runs on this same thread, so it
  // cannot start before init returns.
  hide_deadline_s_.exchange(wallSeconds() + kIdleSeconds);
}

void MouseManager::shutdown() {
  LOG(INFO) << "[MouseManager] shutdown";
  // hideChecker tests this pointer before it posts again, so clearing it breaks the chain.
  checker_task_ = nullptr;
}

void MouseManager::hideChecker() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[MouseManager] hideChecker hidden" << cursor_hidden_.load()
            << hide_deadline_s_.load();
  const int64_t deadline = hide_deadline_s_.load();
  // Strictly less, in whole seconds: activity at second 100 sets 110, a check at 110 does nothing
  // and one at 111 hides.
  if (deadline != 0 && deadline < wallSeconds()) {
    LOG(INFO) << "[MouseManager] hiding mouse";
    if (!CefPostTask(TID_UI, [this] { hideMouse(); }))
      LOG(ERROR) << "[MouseManager] failed to post hideMouse to UI thread";
    // Without the 0 every later check would post another hide until the next activity.
    hide_deadline_s_.exchange(0);
  }
  if (!checker_task_)
    return;
  if (!CefPostDelayedTask(TID_UI, checker_task_, kCheckIntervalMs))
    LOG(ERROR) << "[MouseManager] failed to reschedule hide checker on UI thread";
}

void MouseManager::hideMouse() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[MouseManager] hideMouse";
  if (!cursor_hidden_.exchange(true))
    platform::showCursor(false);
}

void MouseManager::showMouse() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[MouseManager] showMouse";
  if (cursor_hidden_.exchange(false))
    platform::showCursor(true);
}

void MouseManager::onMouseActivity() {
  CEF_REQUIRE_UI_THREAD();
  const int64_t now = steadyNanoseconds();
  if (now - last_activity_ns_ < kDebounceNs)
    return;
  // Dropped calls leave this mark alone. With one accepted at 0 ms, a call at 60 ms is dropped and
  // one at 120 ms passes, so steady movement still renews the deadline.
  last_activity_ns_ = now;
  if (cursor_hidden_.load()) {
    if (!CefPostTask(TID_UI, [this] { showMouse(); }))
      LOG(ERROR) << "[MouseManager] failed to post showMouse to UI thread";
  }
  hide_deadline_s_.exchange(wallSeconds() + kIdleSeconds);
}
