// CefClient: the per-browser handler set given to engine::createBrowser. The engine
// asks for a handler each time it needs one; a null result means default behaviour.
// Called on TID_UI except where a handler says otherwise.
#pragma once

#include "engine/browser/cef_context_menu_handler.h"
#include "engine/browser/cef_display_handler.h"
#include "engine/browser/cef_focus_handler.h"
#include "engine/browser/cef_frame_handler.h"
#include "engine/browser/cef_keyboard_handler.h"
#include "engine/browser/cef_life_span_handler.h"
#include "engine/browser/cef_load_handler.h"
#include "engine/browser/cef_permission_handler.h"
#include "engine/browser/cef_request_handler.h"
#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "engine/cef_process_message.h"
#include "engine/cef_ref.h"

class CefClient : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
  virtual CefRefPtr<CefFrameHandler> GetFrameHandler() { return nullptr; }
  virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual CefRefPtr<CefPermissionHandler> GetPermissionHandler() { return nullptr; }
  // Asked on TID_UI (process termination) and on TID_IO (requests); return the same
  // object on both.
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }

  // A message that `frame` of `browser` sent from its web process (`sourceProcess` is
  // PID_RENDERER). True when handled. On TID_UI.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        CefProcessId sourceProcess,
                                        CefRefPtr<CefProcessMessage> message) {
    return false;
  }
};
