// CefContextMenuHandler: a browser's context menu, returned by
// CefClient::GetContextMenuHandler. Callbacks run on TID_UI.
#pragma once

#include "engine/browser/cef_menu_model.h"
#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "engine/cef_ref.h"

// Where the menu was asked for.
class CefContextMenuParams : public virtual CefBaseRefCounted {
 public:
  CefContextMenuParams(int x, int y) : x_(x), y_(y) {}
  // The pointer position in the browser view's coordinates.
  int GetXCoord() const { return x_; }
  int GetYCoord() const { return y_; }

 private:
  const int x_;
  const int y_;
  IMPLEMENT_REFCOUNTING(CefContextMenuParams);
};

class CefContextMenuHandler : public virtual CefBaseRefCounted {
 public:
  // Before the menu shows: `model` holds the engine's items. Items removed from it do not
  // show; a model left empty shows no menu at all.
  virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefContextMenuParams> params,
                                   CefRefPtr<CefMenuModel> model) {}
};
