// Nothing is ever read from the held connection: it carries no event selection, and
// the only requests on it are the two suspension calls.
#include "platform/screensaver_suspend.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace platform {

ScreenSaverSuspension::~ScreenSaverSuspension() {
  if (!display_)
    return;
  XScreenSaverSuspend(display_, False);
  XCloseDisplay(display_);
}

bool ScreenSaverSuspension::start(std::string& error) {
  if (display_)
    return true;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    error = "cannot open the X display";
    return false;
  }
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase) ||
      !XScreenSaverQueryVersion(display, &major, &minor) || major < 1 ||
      (major == 1 && minor < 1)) {
    XCloseDisplay(display);
    error = "the X server cannot suspend its screensaver";
    return false;
  }
  XScreenSaverSuspend(display, True);
  XSync(display, False);
  display_ = display;
  return true;
}

}  // namespace platform
