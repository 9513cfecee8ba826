// PlatformRenderer: the page's platform functions, one handler per page context that
// dispatches on the called function's name. It serves cef.watchdog (the liveness
// texts for the monitor) and cef.settings: reading, writing and clearing values of the
// settings store, and applying the server's player settings. Its browser half takes
// the platform messages in the browser process.
//
// The page side runs on TID_RENDERER only; the browser half on TID_UI.
#pragma once

#include "engine/cef_browser.h"
#include "engine/cef_process_message.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_handler.h"
#include "engine/renderer/cef_v8_value.h"
#include "player/renderer/message_renderer.h"

class PlatformRenderer : public CefV8Handler {
 public:
  // Made by the renderer application for each player context, with that context, its
  // browser and its event bus.
  PlatformRenderer(CefRefPtr<CefV8Context> context,
                   CefRefPtr<CefBrowser> browser,
                   CefRefPtr<MessageRenderer> messageRenderer);
  ~PlatformRenderer() override;

  // Sets start and ping on `watchdog` (the cef.watchdog object).
  static void bindWatchdog(CefRefPtr<PlatformRenderer> handler, CefRefPtr<CefV8Value> watchdog);
  // Sets get, set, clear and sync on `settings` (the cef.settings object).
  static void bindSettings(CefRefPtr<PlatformRenderer> handler, CefRefPtr<CefV8Value> settings);

  // CefV8Handler methods:
  // Serves the platform functions; a wrong argument count sets the function's exception
  // text and does nothing else. False, with a warning, for a name it does not serve.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

  // The page context went away: drops context, browser and event bus.
  void onContextReleased();

  // Browser process, TID_UI: handles the platform messages of the player page; false
  // for a message that is not one of them.
  static bool browserProcessMessageFromRenderer(CefRefPtr<CefBrowser> browser,
                                                CefRefPtr<CefProcessMessage> message);

 private:
  CefRefPtr<CefV8Context> context_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<MessageRenderer> message_renderer_;

  IMPLEMENT_REFCOUNTING(PlatformRenderer);
};
