// WindowManager: puts the player window into its configured mode and geometry and keeps
// it there: loads the stored settings, applies them once the window exists, shows the
// window once after the page has loaded, follows changes of the virtual desktop every
// second, applies the server's "window" messages and stores the window's own rectangle
// when the player closes. It manages the player window only.
//
// Threads: TID_UI only (loadSettings and saveSettings: any thread). One instance, made on
// first use, kept until the process ends.
#pragma once

#include <functional>

#include "engine/browser/views/cef_window.h"
#include "engine/cef_rect.h"
#include "engine/cef_values.h"
#include "player/browser/window_settings.h"

class WindowManager {
 public:
  // The process's one window manager, made on first use (loads the settings and starts
  // the desktop check).
  static WindowManager& instance();

  // The player window's initial bounds in pixels: the whole virtual desktop for
  // "multi_fullscreen", else the safe form of the stored rectangle.
  CefRect targetRect();

  // Takes the player window (replacing an earlier one) and applies the stored settings
  // to it. From the player client once the player browser is in its window.
  void registerMainWindow(CefRefPtr<CefWindow> window);
  // Applies the stored settings (after the one-time geometry migration) and posts the
  // show 5000 ms later.
  void applyLoadedSettings();
  // Puts the window into `settings`' mode and geometry; `byDesktopChange` when the
  // desktop changed. Stops early when nothing changed or there is no window.
  void applySettings(WindowSettings settings, bool byDesktopChange);
  // Handles the dictionary of a "window" message: applies and stores managed settings,
  // marks the window unmanaged otherwise.
  void processSettingsChange(CefRefPtr<CefDictionaryValue> dictionary);
  // Shows, activates and raises the window, once; nothing without a window.
  void showWindow();
  // Stores the window's rectangle (device-independent pixels, as CefView::GetBounds
  // gives it) unless the mode or forced geometry owns it or it is not a valid rectangle.
  void saveWindowGeometry(const CefRect& bounds);
  // Forgets the window. From the client manager once the player has closed.
  void shutdown();

  // The window's rectangle and its content area in pixels (zeros without a window).
  CefRect getGeometry();
  CefRect getClientArea();
  // Moves and sizes the window (frame included) to a pixel rectangle, kept at least
  // 30 x 30 and inside the desktop's width and height.
  void setPosition(const CefRect& rect);
  // Places the window again when the window manager's frame around it changed since it
  // was placed (a frame shown, taken or reported late). From the player window's
  // delegate.
  void frameChanged(CefRefPtr<CefWindow> window);
  // Re-applies the current settings when the virtual desktop changed; runs itself again
  // 1000 ms later.
  void checkDesktopGeometry();

  // The settings in the player settings key, and their storing.
  static WindowSettings loadSettings();
  static void saveSettings(const WindowSettings& settings);

  // Takes away (true) or gives back (false) the frame of the X11 window `handle`.
  static void makeWindowFrameless(CefWindowHandle handle, bool frameless);
  // Takes the minimise and maximise functions from the X11 window `handle`.
  static void removeMinMaxControls(CefWindowHandle handle);
  // The window rectangle of a window whose content area is `rect`, from the frame the
  // window manager gives `handle`.
  static CefRect clientToWindowRect(CefWindowHandle handle, const CefRect& rect);

  // What raises the player window above others (the client manager's RaiseWindow).
  static void setWindowRaiser(std::function<void()> raiser);

  bool isShown() const { return shown_; }
  const WindowSettings& currentSettings() const { return currentSettings_; }

 private:
  WindowManager();

  // MulDiv(value, dpi of the window, 96).
  int toPixels(int value);
  // Places the last setPosition rectangle with the window's current frame.
  void placeWindow();
  void raiseWindow();

  CefRefPtr<CefWindow> window_;
  bool shown_ = false;
  WindowSettings initialSettings_;
  WindowSettings currentSettings_;
  CefRect lastDesktopGeometry_;
  CefRect savedGeometry_;
  // The outer rectangle last set and the frame it was placed with.
  CefRect placedRect_;
  CefInsets placedFrame_;
};
