// Player window placement and the show after load. Window-manager hints go through the
// GDK window of the player window's X11 id.
#include "player/browser/window_manager.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "common/logger.h"
#include "player/services/gpu_detector.h"

WindowManager& WindowManager::instance() {
  static WindowManager* manager = new WindowManager();
  return *manager;
}

WindowManager::WindowManager() {
  LOG(INFO) << "[WindowManager] ctor";
}

CefRect WindowManager::targetRect() {
  auto [width, height] = GpuDetector::instance().getPrimaryResolution();
  return CefRect(0, 0, width, height);
}

void WindowManager::registerMainWindow(CefRefPtr<CefWindow> window) {
  LOG(INFO) << "[WindowManager] registerMainWindow";
  window_ = window;
}

void WindowManager::showWindow() {
  if (!window_ || shown_) {
    return;
  }
  shown_ = true;
  window_->Show();
  window_->Activate();
  window_->BringToTop();
}

void WindowManager::shutdown() {
  LOG(INFO) << "[WindowManager] shutdown";
  window_ = nullptr;
}

void WindowManager::removeMinMaxControls(CefWindowHandle handle) {
  GdkDisplay* display = gdk_display_get_default();
  if (!handle || !display || !GDK_IS_X11_DISPLAY(display)) {
    return;
  }
  GdkWindow* window = gdk_x11_window_lookup_for_display(display, handle);
  if (!window) {
    return;
  }
  // The functions the window offers now, from its Motif hints (all of them without).
  constexpr unsigned long kAll = GDK_FUNC_RESIZE | GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE |
                                 GDK_FUNC_MAXIMIZE | GDK_FUNC_CLOSE;
  unsigned long functions = kAll;
  Display* xDisplay = GDK_DISPLAY_XDISPLAY(display);
  Atom hints = XInternAtom(xDisplay, "_MOTIF_WM_HINTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(xDisplay, handle, hints, 0, 5, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    const long* values = reinterpret_cast<const long*>(data);
    if (format == 32 && count >= 2 && (values[0] & 1)) {
      unsigned long stored = static_cast<unsigned long>(values[1]);
      // With the "all" bit the other bits name the functions taken away.
      functions = (stored & GDK_FUNC_ALL) ? (kAll & ~stored) : (stored & kAll);
    }
    XFree(data);
  }
  // Window managers read the explicit form most reliably, so the "all" bit is not used.
  functions &= ~static_cast<unsigned long>(GDK_FUNC_MINIMIZE | GDK_FUNC_MAXIMIZE);
  gdk_window_set_functions(window, static_cast<GdkWMFunction>(functions));
}
