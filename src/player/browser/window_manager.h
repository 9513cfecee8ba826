// WindowManager: places the player window and shows it once the signage page has loaded.
// It manages the player window only; dialog and diagnostic windows are left alone.
//
// Threads: TID_UI only. One instance, made on first use, kept until the process ends.
#pragma once

#include "engine/browser/views/cef_window.h"
#include "engine/cef_rect.h"

class WindowManager {
 public:
  // The process's one window manager, made on first use.
  static WindowManager& instance();

  // The player window's initial bounds in pixels: the primary monitor's rectangle.
  // From the player window delegate's GetInitialBounds. On TID_UI.
  CefRect targetRect();

  // Takes the player window (replacing an earlier one). From the player client once the
  // player browser is in its window. On TID_UI.
  void registerMainWindow(CefRefPtr<CefWindow> window);

  // Shows, activates and raises the player window, once; nothing without a window or
  // when it has been shown already. Posted by the load handler after the first load.
  void showWindow();

  // Forgets the player window. From the client manager once the player has closed.
  void shutdown();

  // Takes the minimise and maximise functions from the window `handle` (an X11 window
  // of this process) through its window-manager hints. On TID_UI.
  static void removeMinMaxControls(CefWindowHandle handle);

  bool isShown() const { return shown_; }

 private:
  WindowManager();

  CefRefPtr<CefWindow> window_;
  bool shown_ = false;
};
