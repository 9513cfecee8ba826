// MdmRenderer: the bridge for remote screen capture and input. Its web-process half is
// the handler behind cef.capture (start, stop) and cef.input (touch, swipe, text), which
// sends each call as a process message to the browser process; its browser-process half
// (mdm_renderer_browser.cc) hands those messages to RemoteViewManager.
//
// Web-process half: TID_RENDERER, stateless. Browser-process half: TID_UI, stateless.
#pragma once

#include "engine/cef_process_message.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"
#include "engine/renderer/cef_v8_handler.h"

class MdmRenderer : public CefV8Handler {
 public:
  MdmRenderer() = default;

  // Set "start" and "stop" on `capture`, and "touch", "swipe" and "text" on `input`, all
  // served by `handler`.
  static void bindCapture(CefRefPtr<MdmRenderer> handler, CefRefPtr<CefV8Value> capture);
  static void bindInput(CefRefPtr<MdmRenderer> handler, CefRefPtr<CefV8Value> input);

  // CefV8Handler methods:
  // Sends the call's arguments to the browser process: "start" as "startScreenCapture",
  // "stop" as "stopScreenCapture", any other name under its own. Always handled.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

  // Browser process, TID_UI: true for the five messages of this bridge (also when they
  // carry too few arguments, which is logged), false for any other.
  static bool browserProcessMessageFromRenderer(CefRefPtr<CefProcessMessage> message);

 private:
  IMPLEMENT_REFCOUNTING(MdmRenderer);
};
