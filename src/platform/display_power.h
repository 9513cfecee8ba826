// Monitor power through the X server's DPMS extension, and the wake-up by input.
// Each call opens its own connection to $DISPLAY and closes it. Any thread.
#pragma once

namespace platform {

// Results of the calls below.
enum class DisplayPowerResult {
  kDone,
  kNoDisplay,  // $DISPLAY cannot be opened
  kNoDpms,     // the server has no DPMS (its monitors cannot be switched off)
};

// Switches the monitors off at once (DPMS "off").
DisplayPowerResult displayPowerOff();

// Injects one relative pointer move by 0, 0 through XTest (the server counts it as
// user input), then switches the monitors on (DPMS "on"). kNoDpms when the move was
// made but the server has no DPMS.
DisplayPowerResult displayPowerOn();

}  // namespace platform
