// CefFrame: one frame of a browser's page, seen from the process that uses it. The
// browser process and the web process each have their own frame objects; a frame's
// identifier is the same on both sides. Use a frame on the thread that gave it to you
// (TID_UI in the browser process, TID_RENDERER in a web process).
#pragma once

#include <cstdint>

#include "engine/cef_process_message.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"

class CefBrowser;

class CefFrame : public virtual CefBaseRefCounted {
 public:
  // False once the frame is gone (removed from its page, or the page closed).
  virtual bool IsValid() = 0;
  // True for the page's top frame.
  virtual bool IsMain() = 0;
  // The frame's document URL; empty when none has loaded yet.
  virtual CefString GetURL() = 0;
  // The frame's name (its window.name); empty for a main frame that has none.
  virtual CefString GetName() = 0;
  // The frame's identity, unique in the browser and equal in both processes; -1 while
  // the browser process has not yet heard of the frame from its web process.
  virtual int64_t GetIdentifier() = 0;
  // The browser the frame belongs to.
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // Runs `code` in the frame's current document; `scriptUrl` and `startLine` name it in
  // errors. Nothing runs when the frame has no document or is gone.
  virtual void ExecuteJavaScript(const CefString& code,
                                 const CefString& scriptUrl,
                                 int startLine) = 0;
  // Navigates the frame to `url`.
  virtual void LoadURL(const CefString& url) = 0;
  // Sends `message` to `targetProcess` (PID_BROWSER from a web process, PID_RENDERER from
  // the browser process); the message is invalid afterwards. Dropped, with a log line,
  // when the target is this process or the page is gone.
  virtual void SendProcessMessage(CefProcessId targetProcess,
                                  CefRefPtr<CefProcessMessage> message) = 0;
};
