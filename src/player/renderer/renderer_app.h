// RendererApp: the application object of each web process of the player. It builds
// window.cef in player frames and keeps the latest instance of each stateful script
// handler, injects the paint probe, console prefix and style scripts, reports painting
// to the browser process, routes the browser's messages by name and tells the handlers
// when a page's context goes away. Everything runs on TID_RENDERER.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "engine/cef_app.h"
#include "engine/cef_browser.h"
#include "engine/cef_render_process_handler.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_handler.h"
#include "engine/renderer/cef_v8_value.h"
#include "player/renderer/download_renderer.h"
#include "player/renderer/local_web_api_renderer.h"
#include "player/renderer/media_player_renderer.h"
#include "player/renderer/message_renderer.h"
#include "player/renderer/platform_renderer.h"
#include "player/renderer/playback_sync_renderer.h"
#include "player/renderer/tts_renderer.h"

class RendererApp : public CefApp, public CefRenderProcessHandler {
 public:
  // Logs the creation and reads the stored "screensaver" flag for this process.
  RendererApp();
  ~RendererApp() override;

  // A new application object (the web-process module's entry point makes one).
  static CefRefPtr<RendererApp> create();

  // The "screensaver" setting as read when the application was created.
  static bool screensaverFlag();

  // Whether `url` holds a match of the embedded-application pattern
  // "#signage-([a-zA-Z0-9]+)-[^/]*" (searched, not matched whole), in time linear in its
  // length and on a bounded stack whatever the length.
  static bool matchesEmbeddedAppPattern(std::string_view url);

  // CefApp methods:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  // CefRenderProcessHandler methods:
  // Once per process: starts the paint report.
  void OnWebKitInitialized() override;
  // Notes the browsers of native frames (and their popups): their pages never get cef.
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefDictionaryValue> extraInfo) override;
  // Builds window.cef in player frames (none in native frames, whose main frames get the
  // bridge), decides the player browser, injects the scripts into every frame.
  void OnContextCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  // For main frames: tells the held handlers, empties the callback and request tables.
  void OnContextReleased(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  // Routes a message of the browser process by its name to the held handler; always
  // returns false.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;

  // The repeating task (every 5000 ms): sends "paintAlive" from the player browser's main
  // frame when the paint stamp moved since the last report.
  void paintReport();

 private:
  // Builds the cef object with its functions and sets window.cef last.
  void buildCefObject(CefRefPtr<CefBrowser> browser,
                      CefRefPtr<CefV8Context> context,
                      CefRefPtr<CefV8Value> global);
  // Sets the two paint functions on the window and runs the paint script.
  void installPaintProbe(CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Value> global);
  // Posts the next paint report; false when the renderer thread refuses it.
  bool schedulePaintReport();

  CefRefPtr<CefBrowser> player_browser_;
  int64_t last_paint_stamp_ = 0;
  CefRefPtr<MediaPlayerRenderer> media_player_renderer_;
  CefRefPtr<MessageRenderer> message_renderer_;
  CefRefPtr<PlatformRenderer> platform_renderer_;
  CefRefPtr<TtsRenderer> tts_renderer_;
  CefRefPtr<LocalWebApiRenderer> local_web_api_renderer_;
  CefRefPtr<PlaybackSyncRenderer> playback_sync_renderer_;
  CefRefPtr<DownloadRenderer> download_renderer_;
  bool player_page_released_ = false;
  std::set<int> native_frame_browsers_;  // browsers of native frames and their popups

  IMPLEMENT_REFCOUNTING(RendererApp);
};
