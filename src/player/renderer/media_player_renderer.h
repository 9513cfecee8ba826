// MediaPlayerRenderer: native frames seen from the player page. Its web-process half is
// the handler behind cef.nativeFrame (and cef.prepareIframeApp / cef.stopIframeApp),
// which sends each call as a process message to the browser process and raises the
// browser's load events and the frames' messages on the page's frame elements. Its
// browser-process half (media_player_renderer_browser.cc) turns those messages into
// work of the native-frame manager and of the player client's load handler.
//
// Web-process half: TID_RENDERER, one object per player page context. Browser-process
// half: TID_UI, stateless.
#pragma once

#include <map>
#include <string>

#include "engine/cef_process_message.h"
#include "engine/cef_ref.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_handler.h"
#include "engine/renderer/cef_v8_value.h"

class LoadHandler;

class MediaPlayerRenderer : public CefV8Handler {
 public:
  // The handler of the page context `context`, with no frame elements.
  explicit MediaPlayerRenderer(CefRefPtr<CefV8Context> context);

  // Sets create, destroy, loadUrl, prepareIframeApp, stopIframeApp, setVisibility,
  // setGeometry and postMessage on `object` (cef.nativeFrame), served by `handler`.
  static void bindNativeFrame(CefRefPtr<MediaPlayerRenderer> handler, CefRefPtr<CefV8Value> object);
  // Sets prepareIframeApp and stopIframeApp on `cef`, served by `handler`.
  static void bindRoot(CefRefPtr<MediaPlayerRenderer> handler, CefRefPtr<CefV8Value> cef);

  // CefV8Handler methods:
  // One of the functions above: true when the call passed its test and was sent, false
  // (logged, nothing sent) otherwise. Never throws.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

  // The browser's events for the frame `uuid`, raised on its element through
  // _triggerEvent (logged and dropped without element or valid context).
  void triggerLoadStart(const std::string& uuid);
  void triggerLoadEnd(const std::string& uuid);
  void triggerLoadError(const std::string& uuid, const std::string& error);
  void triggerMessage(const std::string& uuid, const std::string& data, const std::string& origin);
  // Log lines only: the page has no function for media errors.
  void reportMediaErrorEvent(const std::string& text1,
                             const std::string& text2,
                             const std::string& text3);

  // The page context is gone: forgets the elements and the context.
  void onContextReleased();

  // Browser process, TID_UI: carries out one of the eight native-frame messages of the
  // player page (the iframe-app ones with `loadHandler`, the player client's). True when
  // it was one of them and passed its test, false otherwise.
  static bool browserProcessMessageFromRenderer(CefRefPtr<CefProcessMessage> message,
                                                CefRefPtr<LoadHandler> loadHandler);

  // Browser process: the script that posts `json` (a JSON text, as it stands) to a frame's
  // window for `origin` (written as a string literal).
  static std::string postMessageScript(const std::string& json, const std::string& origin);

 private:
  bool create(const CefString& name,
              const CefV8ValueList& arguments,
              CefRefPtr<CefV8Value>& retval);
  bool postMessage(const CefString& name, const CefV8ValueList& arguments);
  // Calls the element's _triggerEvent with a new event object of `type`; `extra` adds
  // its keys after type and target.
  void trigger(const std::string& uuid,
               const char* type,
               const char* operation,
               const std::vector<std::pair<const char*, std::string>>& extra);

  CefRefPtr<CefV8Context> context_;
  std::map<std::string, CefRefPtr<CefV8Value>> frameObjects_;

  IMPLEMENT_REFCOUNTING(MediaPlayerRenderer);
};
