// TtsRenderer: cef.tts, the page's speech functions. The web-process half is the V8
// handler of the seven functions: each call becomes one message to the browser process,
// and speak / silence keep the page's finished and error functions under a request id
// until the browser's reply. Each page context gets its own object with ids from 1 and a
// context tag of its own that travels with every request and its reply, so that a reply
// to an earlier context's request never calls this context's functions.
// The browser-process half (static, tts_renderer_browser.cc) hands the messages to
// TtsManager and turns its reports into replies to the player browser's main frame.
//
// Threads: the web-process half on TID_RENDERER only; the browser half on TID_UI.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "engine/cef_process_message.h"
#include "engine/cef_string.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_handler.h"
#include "engine/renderer/cef_v8_value.h"

class TtsRenderer : public CefV8Handler {
 public:
  // Web process: the handler of `context`'s cef.tts.
  explicit TtsRenderer(CefRefPtr<CefV8Context> context);

  // Web process: sets speak, silence, stop, flush, setLanguage, setRate and setPitch on
  // `tts` (the cef.tts object), served by `handler`.
  static void bindFunctions(CefRefPtr<TtsRenderer> handler, CefRefPtr<CefV8Value> tts);

  // CefV8Handler methods:
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

  // Web process: the browser's "ttsFinished" and "ttsError" replies.
  void rendererProcessMessageFromBrowser(CefRefPtr<CefProcessMessage> message);
  // Web process: the page's main-frame context goes; its functions are dropped.
  void onContextReleased();

  int32_t contextTag() const { return contextTag_; }

  // Browser process, TID_UI: handles the seven speech messages (true), else false.
  static bool browserProcessMessageFromRenderer(CefRefPtr<CefProcessMessage> message);

  // Browser process, TID_UI: TtsManager's reports, sent as replies to the player page.
  static void speakFinishedCallback(int32_t id, bool interrupted, int32_t contextTag);
  static void silenceFinishedCallback(int32_t id, bool interrupted, int32_t contextTag);
  static void speakErrorCallback(int32_t id, const std::string& error, int32_t contextTag);
  static void silenceErrorCallback(int32_t id, const std::string& error, int32_t contextTag);

 private:
  // Calls `function` of `id` with (id, value) in context_ when the context is valid.
  void call(CefRefPtr<CefV8Value> function, int32_t id, CefRefPtr<CefV8Value> value);

  CefRefPtr<CefV8Context> context_;
  std::map<int32_t, CefRefPtr<CefV8Value>> callbacks_;
  std::map<int32_t, CefRefPtr<CefV8Value>> errorCallbacks_;
  std::atomic<int32_t> nextId_{1};
  const int32_t contextTag_;

  IMPLEMENT_REFCOUNTING(TtsRenderer);
};
