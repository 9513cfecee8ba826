// CefViewDelegate: what a view's owner is told about the view and may decide for it.
// Every slot has the engine's default; the engine calls them on TID_UI.
#pragma once

#include "engine/cef_rect.h"
#include "engine/cef_ref.h"

class CefView;

class CefViewDelegate : public virtual CefBaseRefCounted {
 public:
  // Size a window takes for `view` as its content when its delegate gives no initial
  // bounds; empty for the engine's default.
  virtual CefSize GetPreferredSize(CefRefPtr<CefView> view) { return CefSize(); }
  // Smallest size of a window whose content `view` is; empty for none.
  virtual CefSize GetMinimumSize(CefRefPtr<CefView> view) { return CefSize(); }
  // `view` was added to (`added` true) or removed from `parent`.
  virtual void OnParentViewChanged(CefRefPtr<CefView> view, bool added, CefRefPtr<CefView> parent) {
  }
  // `child` was added to or removed from `view`.
  virtual void OnChildViewChanged(CefRefPtr<CefView> view, bool added, CefRefPtr<CefView> child) {}
  // `view` (or a parent of it) was added to or removed from a window.
  virtual void OnWindowChanged(CefRefPtr<CefView> view, bool added) {}
  // `view` has been laid out at `newBounds` (relative to its parent).
  virtual void OnLayoutChanged(CefRefPtr<CefView> view, const CefRect& newBounds) {}
};
