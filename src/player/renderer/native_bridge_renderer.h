// NativeBridgeRenderer: messages from a native frame's content to the player page. Its
// web-process half is window.cefNativeBridge in the main frame of every frame's page,
// whose sendToParent (uuid, message, target origin) sends "sendToParent" with the
// message as JSON text and the sending document's own origin; its browser-process half
// (native_bridge_renderer_browser.cc) forwards that message to the player page.
//
// Web-process half: TID_RENDERER. Browser-process half: TID_UI, stateless.
#pragma once

#include <string>

#include "engine/cef_process_message.h"
#include "engine/cef_ref.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_handler.h"
#include "engine/renderer/cef_v8_value.h"

class NativeBridgeRenderer : public CefV8Handler {
 public:
  // The bridge of the document of `context`.
  explicit NativeBridgeRenderer(CefRefPtr<CefV8Context> context);

  // Sets window.cefNativeBridge with its sendToParent on `global`, served by a new bridge
  // for `context`.
  static void bindBridge(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> global);

  // The origin of `url` as a page sees it ("scheme://host" with a port that is not the
  // scheme's default), "null" for URLs without a host.
  static std::string originOf(const std::string& url);

  // CefV8Handler methods:
  // sendToParent: sends only for the target origins "*" and the player's, and only a
  // message that gives a JSON text; anything else is logged and dropped.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

  // Browser process, TID_UI: forwards "sendToParent" with more than 2 arguments to the
  // player page (true); false for fewer (logged) and for any other message.
  static bool browserProcessMessageFromRenderer(CefRefPtr<CefProcessMessage> message);

 private:
  CefRefPtr<CefV8Context> context_;

  IMPLEMENT_REFCOUNTING(NativeBridgeRenderer);
};
