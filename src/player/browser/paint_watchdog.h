// PaintWatchdog: notices when the player page should be on screen but has stopped
// painting frames, and reports such a stall once to the crash-reporting service. It never
// restarts the player. Owned by the client manager, which feeds it the page's "paintAlive"
// and "paintProbe" messages and the main-frame load starts.
//
// Threads: TID_UI only; its ticks are posted there every 5000 ms. Times are steady-clock
// milliseconds.
#pragma once

#include <cstdint>
#include <functional>

class PaintWatchdog {
 public:
  // `playerShowing` tells whether the conditions for checking hold: a player browser
  // exists, no close, restart or hidden window, no settings dialog open.
  explicit PaintWatchdog(std::function<bool()> playerShowing);

  // Steady clock in whole milliseconds.
  static int64_t nowMs();

  // At player creation: fresh state with a 60000 ms grace, and the first tick posted
  // unless one already runs.
  void arm(int64_t now);
  // A painted frame of the player page ("paintAlive").
  void onPlayerPainted(int64_t now);
  // The page's visibility ("paintProbe"); becoming visible gives at least 30000 ms grace.
  void setPaintingExpected(bool visible, int64_t now);
  // A main-frame load start: no frame yet, not expected, at least 30000 ms grace.
  void reset(int64_t now);
  // Pushes the grace deadline to at least now + 30000 ms (the window shown again).
  void extendGrace(int64_t now);
  // One check at `now`; true when it reported a stall.
  bool check(int64_t now);

 private:
  // The periodic task: check, then post itself again.
  void tick();
  void post(int64_t delayMs, const char* failureText, bool initial);

  std::function<bool()> player_showing_;
  int64_t last_paint_ms_ = 0;
  int64_t paint_deadline_ms_ = 0;
  bool watchdog_posted_ = false;
  bool painting_expected_ = false;
  bool stall_reported_ = false;
};
