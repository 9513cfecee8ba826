// Xlib and libXss. A closed display connection ends the watch through Xlib's I/O error
// handler, which must not return, so the watch runs its own exit there.
#include "platform/x_screensaver.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>
#include <memory>

namespace platform {

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

void applyTimeout(Display* display, int seconds) {
  int timeout = 0, interval = 0, preferBlanking = 0, allowExposures = 0;
  XGetScreenSaver(display, &timeout, &interval, &preferBlanking, &allowExposures);
  XSetScreenSaver(display, seconds, interval, preferBlanking, allowExposures);
  XSync(display, False);
}

int onIoError(Display*) {
  // Xlib needs this handler not to return; a normal exit still flushes the log.
  std::exit(0);  // NOLINT(concurrency-mt-unsafe)
}

}  // namespace

int setScreenSaverTimeout(int seconds) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display)
    return kXNoDisplay;
  applyTimeout(display.get(), seconds);
  return 0;
}

bool screenSaverOn() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display)
    return false;
  int eventBase = 0, errorBase = 0;
  if (!XScreenSaverQueryExtension(display.get(), &eventBase, &errorBase))
    return false;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info)
    return false;
  XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info);
  const bool on = info->state == ScreenSaverOn;
  XFree(info);
  return on;
}

int screenSaverTimeout() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display)
    return -1;
  int timeout = 0, interval = 0, preferBlanking = 0, allowExposures = 0;
  XGetScreenSaver(display.get(), &timeout, &interval, &preferBlanking, &allowExposures);
  return timeout;
}

int watchScreenSaver(int seconds, const std::function<void()>& onActivated) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display)
    return kXNoDisplay;
  int eventBase = 0, errorBase = 0;
  if (!XScreenSaverQueryExtension(display.get(), &eventBase, &errorBase))
    return kXNoExtension;
  applyTimeout(display.get(), seconds);
  XScreenSaverSelectInput(display.get(), DefaultRootWindow(display.get()), ScreenSaverNotifyMask);
  XSetIOErrorHandler(onIoError);
  while (true) {
    XEvent event;
    XNextEvent(display.get(), &event);
    if (event.type != eventBase + ScreenSaverNotify)
      continue;
    const auto* notify = reinterpret_cast<const XScreenSaverNotifyEvent*>(&event);
    if (notify->state == ScreenSaverOn) {
      onActivated();
      // The started program takes over the screen: the server stops blanking it and
      // counts idle time anew.
      XResetScreenSaver(display.get());
      XFlush(display.get());
    }
  }
}

}  // namespace platform
