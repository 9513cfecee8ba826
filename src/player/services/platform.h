// Platform facts and controls of the player: the autostart entry that starts the
// monitor at log-on, the user's locale name, the machine's hardware and system names,
// the uptime, and the legacy events database of the older player generation. Free
// functions in the `Platform` namespace (shared with the power-failure heartbeat); any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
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

// The processor's name; the firmware's system manufacturer and product name. Each is
// cached once a read gave a non-empty text; a value over 511 characters reads as "" and
// logs a warning with its status.
std::string getHardware();
std::string getManufacturer();
std::string getModel();
// Always "" (also the page's variant).
std::string getHardwareId();
// Always "Windows": servers tell player families by this value.
std::string getPlatform();
// The distribution's name ("Linux" when unreadable), then " x86_64", " x86" or nothing
// for the machine architecture.
std::string getOSVersion();
// Milliseconds since the system started.
uint64_t getSystemUptime();

// The diagnostics' extra section: a new GPU and monitor detection, then 63 dashes, a
// line feed and the GPU Info text.
std::string getExtraDiagnostics();

// The next event number in the older player's events database ("events.sqlite" beside
// the campaigns folder), which is removed afterwards: the last "eventlogs" sequence + 1,
// 1 without that row, 0 when the file cannot be read as a database, -1 when there is no
// file, when the previous version was not the older player, or when the file system
// cannot tell whether it exists.
int32_t nextSidFromQtEvents();
int32_t nextSidFromQtEvents(const std::filesystem::path& database);

}  // namespace Platform
