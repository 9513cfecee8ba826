// Keeps the X server's screensaver (and its DPMS time-outs) from starting: a connection
// held open with the MIT-SCREEN-SAVER suspension on. The server ends the suspension when
// the connection closes, so it also ends when the process dies by a signal.
// Thread-safety: an instance is used by one thread at a time.
#pragma once

#include <string>

struct _XDisplay;

namespace platform {

class ScreenSaverSuspension {
 public:
  ScreenSaverSuspension() = default;
  // Ends the suspension and closes the connection.
  ~ScreenSaverSuspension();
  ScreenSaverSuspension(const ScreenSaverSuspension&) = delete;
  ScreenSaverSuspension& operator=(const ScreenSaverSuspension&) = delete;

  // Opens a connection to $DISPLAY and suspends the screensaver. False with `error` set
  // when there is no display or it lacks the extension (version 1.1).
  bool start(std::string& error);

  bool active() const { return display_ != nullptr; }

 private:
  _XDisplay* display_ = nullptr;
};

}  // namespace platform
