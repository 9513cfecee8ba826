// MouseManager: hides the mouse cursor over the player after about ten seconds without
// mouse activity and shows it again on the next activity; idle in developer mode.
// One instance per process, reached through MouseManager::instance().
//
// Threads: init, the checker, hideMouse, showMouse and onMouseActivity run on TID_UI;
// shutdown on the main thread after the engine has shut down. cursor_hidden_ and
// hide_deadline_s_ are atomics written by exchange.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/cef_ref.h"
#include "engine/cef_task.h"

class MouseManager {
 public:
  // The process's instance, built on first use.
  static MouseManager& instance();

  // Starts the once-a-second hide checker and sets the first deadline ten seconds ahead;
  // nothing but a log line in developer mode. Browser process, TID_UI.
  void init();
  // Releases the checker task, which ends the checking. On the main thread, after
  // CefShutdown (the engine has already dropped the task's pending run).
  void shutdown();
  // Mouse activity in the player window: shows a hidden cursor and restarts the ten
  // seconds; calls within 100 ms of the last accepted one are ignored. TID_UI.
  void onMouseActivity();
  // One check: posts hideMouse once the deadline has passed, then posts itself again.
  // TID_UI, every 1000 ms.
  void hideChecker();
  // Hide and show the cursor; each changes the display counter only when the state
  // changes, so it stays balanced. Posted to TID_UI.
  void hideMouse();
  void showMouse();

  // The state, for the hooks' callers and for tests.
  bool cursorHidden() const { return cursor_hidden_.load(); }
  int64_t hideDeadlineSeconds() const { return hide_deadline_s_.load(); }

 private:
  MouseManager();
  ~MouseManager();

  std::atomic<bool> cursor_hidden_{false};
  std::atomic<int64_t> hide_deadline_s_{0};
  int64_t last_activity_ns_ = 0;
  CefRefPtr<CefTask> checker_task_;
};
