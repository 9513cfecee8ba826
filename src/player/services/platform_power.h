// Platform controls over the machine's power: keeping the system and the display awake
// while the player runs, and switching the monitors off and on. Free functions in the
// `Platform` namespace; any thread.
#pragma once

#include "common/command_line_readers.h"

namespace Platform {

// In the browser process: suspends the X screensaver on a connection held for the
// process's lifetime and takes logind's "idle" block inhibitor; both end at the latest
// with the process. Logs the outcome. Does nothing for other process types.
void enableSleepPrevention(ProcessType type);

// In the browser process: ends what enableSleepPrevention holds and logs it. Does
// nothing for other process types.
void releaseSleepPrevention(ProcessType type);

// Switches the monitors off (DPMS). Logs "[Platform] screenOff".
void screenOff();

// Wakes the monitors: a null pointer move, then DPMS on. Logs "[Platform] screenOn".
void screenOn();

}  // namespace Platform
