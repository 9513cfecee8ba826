// ProportionalPanel: the delegate of a native frame's panel in the player window. It
// keeps the panel at one fixed rectangle (window coordinates, never scaled) and lets the
// panel's one browser view fill it.
#pragma once

#include <cstdint>

#include "engine/browser/views/cef_panel.h"
#include "engine/browser/views/cef_panel_delegate.h"

class ProportionalPanel : public CefPanelDelegate {
 public:
  ProportionalPanel(int32_t x, int32_t y, int32_t width, int32_t height);

  // Keeps a new rectangle; the panel moves there at its next layout. On TID_UI.
  void setRect(int32_t x, int32_t y, int32_t width, int32_t height);
  // The panel while it has a parent, else null.
  CefRefPtr<CefView> panel() const { return panel_; }

  // CefViewDelegate methods (all on TID_UI):
  // Once added to a parent, keeps the panel and asks for a layout; lets go of it when it
  // leaves its parent.
  void OnParentViewChanged(CefRefPtr<CefView> view, bool added, CefRefPtr<CefView> parent) override;
  // Lets go of the panel when it leaves the window (also when the window closes).
  void OnWindowChanged(CefRefPtr<CefView> view, bool added) override;
  // Puts the panel back at its rectangle with a fill layout.
  void OnLayoutChanged(CefRefPtr<CefView> view, const CefRect& newBounds) override;

 private:
  int32_t x_;
  int32_t y_;
  int32_t width_;
  int32_t height_;
  CefRefPtr<CefView> panel_;

  IMPLEMENT_REFCOUNTING(ProportionalPanel);
};
