// The X server's screensaver: its idle time-out, and a watch that reports each time the
// server's screensaver turns on (the MIT-SCREEN-SAVER extension's notify events).
// Each call opens its own connection to the display named by $DISPLAY.
#pragma once

#include <functional>

namespace platform {

// Error codes of these calls.
inline constexpr int kXNoDisplay = 1;    // $DISPLAY cannot be opened
inline constexpr int kXNoExtension = 2;  // the server lacks MIT-SCREEN-SAVER

// Sets the server's screensaver time-out to `seconds` (other settings kept). 0 or an
// error code.
int setScreenSaverTimeout(int seconds);
// The server's current time-out in seconds, or -1 without a display.
int screenSaverTimeout();

// True while the server's screensaver is on.
bool screenSaverOn();

// Sets the time-out, then blocks, calling `onActivated` on the calling thread each time
// the screensaver turns on and then turning it off again (the started program takes
// over the screen), until the display connection closes. Returns the error code
// when it cannot start, else 0.
int watchScreenSaver(int seconds, const std::function<void()>& onActivated);

}  // namespace platform
