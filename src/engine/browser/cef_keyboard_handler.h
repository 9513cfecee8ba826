// CefKeyboardHandler: key events of a browser, returned by CefClient::GetKeyboardHandler.
// Callbacks run on TID_UI.
#pragma once

#include "engine/browser/cef_key_event.h"
#include "engine/cef_browser.h"
#include "engine/cef_ref.h"

class CefKeyboardHandler : public virtual CefBaseRefCounted {
 public:
  // A key event for the focused browser, before the page sees it: a key press gives
  // KEYEVENT_RAWKEYDOWN and, when it produces a character, KEYEVENT_CHAR; a release gives
  // KEYEVENT_KEYUP. Return true to consume the event (the page never gets it).
  // `isKeyboardShortcut` is left false.
  virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                             const CefKeyEvent& event,
                             CefEventHandle osEvent,
                             bool* isKeyboardShortcut) {
    return false;
  }
};
