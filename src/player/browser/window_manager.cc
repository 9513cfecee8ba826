// Player window placement and the show after load. Window-manager hints are written on
// the player window's X11 window through the toolkit's display connection.
#include "player/browser/window_manager.h"

#include <gdk/gdkx.h>

#include "common/logger.h"
#include "platform/x_window_control.h"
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
  platform::removeMinimizeMaximize(GDK_DISPLAY_XDISPLAY(display), handle);
}
