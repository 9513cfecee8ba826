// CefWindowDelegate: the delegate of a top-level window; it decides the window's
// initial bounds, state, frame, parent and closing. Called on TID_UI.
#pragma once

#include "engine/browser/views/cef_panel_delegate.h"
#include "engine/cef_rect.h"

class CefWindow;

enum cef_show_state_t {
  CEF_SHOW_STATE_NORMAL = 1,
  CEF_SHOW_STATE_MINIMIZED,
  CEF_SHOW_STATE_MAXIMIZED,
  CEF_SHOW_STATE_FULLSCREEN,
  CEF_SHOW_STATE_HIDDEN,
};

class CefWindowDelegate : public virtual CefPanelDelegate {
 public:
  // The window exists (not yet shown); the place to add its content and show it.
  virtual void OnWindowCreated(CefRefPtr<CefWindow> window) {}
  // The window is about to be destroyed (after CanClose agreed).
  virtual void OnWindowClosing(CefRefPtr<CefWindow> window) {}
  // The window and its content are gone.
  virtual void OnWindowDestroyed(CefRefPtr<CefWindow> window) {}
  // The window became the active window or stopped being it.
  virtual void OnWindowActivationChanged(CefRefPtr<CefWindow> window, bool active) {}
  // The window moved or changed size; `newBounds` in screen coordinates.
  virtual void OnWindowBoundsChanged(CefRefPtr<CefWindow> window, const CefRect& newBounds) {}
  // The window manager reported a frame for the window (_NET_FRAME_EXTENTS set or
  // changed); the window has applied bounds still pending with it already.
  virtual void OnWindowFrameChanged(CefRefPtr<CefWindow> window) {}
  // A full-screen change started (`isCompleted` false) or finished (true): by the window
  // manager, or at once where the window places itself (no window manager).
  virtual void OnWindowFullscreenTransition(CefRefPtr<CefWindow> window, bool isCompleted) {}
  // The window that this one belongs to (kept above it), or null. The two flags are
  // menu details that this engine leaves alone.
  virtual CefRefPtr<CefWindow> GetParentWindow(CefRefPtr<CefWindow> window,
                                               bool* isMenu,
                                               bool* canActivateMenu) {
    return nullptr;
  }
  // True for a modal dialog of the parent window.
  virtual bool IsWindowModalDialog(CefRefPtr<CefWindow> window) { return false; }
  // Bounds in screen coordinates at creation; empty: centred at the delegate's preferred
  // size (800 x 600 when it has none).
  virtual CefRect GetInitialBounds(CefRefPtr<CefWindow> window) { return CefRect(); }
  // State in which the first Show brings the window up (CEF_SHOW_STATE_HIDDEN: normal).
  virtual cef_show_state_t GetInitialShowState(CefRefPtr<CefWindow> window) {
    return CEF_SHOW_STATE_NORMAL;
  }
  // True for a window without title bar and border.
  virtual bool IsFrameless(CefRefPtr<CefWindow> window) { return false; }
  virtual bool CanResize(CefRefPtr<CefWindow> window) { return true; }
  virtual bool CanMaximize(CefRefPtr<CefWindow> window) { return true; }
  virtual bool CanMinimize(CefRefPtr<CefWindow> window) { return true; }
  // Asked before the window closes (CefWindow::Close or the window manager's close
  // button); false keeps it open.
  virtual bool CanClose(CefRefPtr<CefWindow> window) { return true; }
};
