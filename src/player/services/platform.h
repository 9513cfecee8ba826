// Platform facts and controls of the player: the autostart entry that starts the
// monitor at log-on and the user's locale name. Free functions in the `Platform`
// namespace (shared with the power-failure heartbeat); any thread.
#pragma once

#include <string>

#include "common/power_failure_heartbeat.h"
#include "player/services/desktop_geometry.h"

namespace Platform {

// Writes (true) or deletes (false) the current instance's autostart entry, which runs
// the monitor with "--autostarted" (and "--instance=N"). An entry that already runs
// exactly that command is left alone. Failures are logged only.
void enableAutoStart(bool enable);

// The autostart entry's name: "Velkor Signage", plus " #" and the instance when set.
std::string autoStartName(const std::string& instance);

// The entry's command: the monitor's path in double quotes, " --autostarted", then
// " --instance=" and the instance when set.
std::string autoStartCommand(const std::string& instance);

// The user's locale name, such as "de-DE"; "en-US" when the system gives none.
std::string getUserLocale();

// The virtual desktop spanning all monitors, read anew from the X server at every call
// (zeros without a display).
DesktopGeometry getDesktopGeometry();

// True when the setting "previousVersion" names a version from 0.0.1 to 10.5.999 (the
// player generation that stored its window rectangle as a client area). Logs the value.
bool isPreviousVersionQt();

}  // namespace Platform
