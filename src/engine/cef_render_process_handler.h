// CefRenderProcessHandler: the web-process callbacks of the application object,
// returned by CefApp::GetRenderProcessHandler. All run on TID_RENDERER.
#pragma once

#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "engine/cef_process_message.h"
#include "engine/cef_ref.h"
#include "engine/cef_values.h"

class CefV8Context;

class CefRenderProcessHandler : public virtual CefBaseRefCounted {
 public:
  // Once per web process, after the module's application object was created and
  // before any page exists.
  virtual void OnWebKitInitialized() {}
  // A page of `browser` exists in this process, before its first document. `extraInfo`
  // is the info the browser (or its popup's opener) was created with, null for none.
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefDictionaryValue> extraInfo) {}
  // `frame` has a new global object (a new document), before any of its scripts run.
  // `context` is entered during the call.
  virtual void OnContextCreated(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) {}
  // `context` of `frame` ends: the frame navigates, reloads, is removed or its page
  // closes. Called before the OnContextCreated of the frame's next document; `context`
  // is entered and still valid during the call and invalid after it.
  virtual void OnContextReleased(CefRefPtr<CefBrowser> browser,
                                 CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) {}
  // A message from the browser process (`sourceProcess` PID_BROWSER) to `frame`. True
  // when handled.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        CefProcessId sourceProcess,
                                        CefRefPtr<CefProcessMessage> message) {
    return false;
  }
};
