// DPMSForceLevel needs DPMS enabled on the server; it is switched on first, as a
// server with DPMS disabled ignores the forced level.
#include "platform/display_power.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>

#include <memory>

namespace platform {

namespace {

// Switches the monitors through a short-lived X connection that is closed on every return path.
// Both calls check for DPMS before forcing a level, but the switch-on sends its pointer event
// first, so that the event is sent even without DPMS.
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The extension can be present on a display that is not capable of DPMS, so both are asked.
bool hasDpms(Display* display) {
  int eventBase = 0, errorBase = 0;
  return DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display);
}

void forceLevel(Display* display, CARD16 level) {
  DPMSEnable(display);
  DPMSForceLevel(display, level);
  // Waits until the server has handled both requests, before the caller closes the connection.
  XSync(display, False);
}

}  // namespace

DisplayPowerResult displayPowerOff() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display)
    return DisplayPowerResult::kNoDisplay;
  if (!hasDpms(display.get()))
    return DisplayPowerResult::kNoDpms;
  forceLevel(display.get(), DPMSModeOff);
  return DisplayPowerResult::kDone;
}

DisplayPowerResult displayPowerOn() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display)
    return DisplayPowerResult::kNoDisplay;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor)) {
    // A move by 0, 0 leaves the pointer where it is.
    XTestFakeRelativeMotionEvent(display.get(), 0, 0, CurrentTime);
    XSync(display.get(), False);
  }
  if (!hasDpms(display.get()))
    return DisplayPowerResult::kNoDpms;
  forceLevel(display.get(), DPMSModeOn);
  return DisplayPowerResult::kDone;
}

}  // namespace platform
