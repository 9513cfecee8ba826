// CefDisplayHandler: title and console output of a browser, returned by
// CefClient::GetDisplayHandler. Callbacks run on TID_UI.
#pragma once

#include "engine/browser/cef_initialize.h"
#include "engine/cef_browser.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"

class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  // The main frame's document title changed.
  virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {}

  // A frame of the page wrote `message` to its console at `level` (console.debug:
  // LOGSEVERITY_VERBOSE, log and info: INFO, warn: WARNING, error and uncaught
  // exceptions: ERROR), from `source` at `line` (empty and 0 when unknown). Return
  // true to keep the engine from writing the line to its own output.
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                                cef_log_severity_t level,
                                const CefString& message,
                                const CefString& source,
                                int line) {
    return false;
  }
};
