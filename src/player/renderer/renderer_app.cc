// The web process's application object: the cef object of player frames, the injected
// scripts, the paint report, the routing of the browser's messages and the clean-up at
// the end of a main frame's context.
#include "player/renderer/renderer_app.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "common/logger.h"
#include "common/settings.h"
#include "common/url_constants.h"
#include "engine/cef_task.h"
#include "engine/cef_url.h"
#include "engine/thread_check.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/file_manager_renderer.h"
#include "player/renderer/mdm_renderer.h"
#include "player/renderer/message_names.h"
#include "player/renderer/native_bridge_renderer.h"
#include "player/renderer/native_frame_names.h"
#include "player/renderer/paint_probe_handler.h"
#include "player/renderer/paint_stamp_handler.h"
#include "player/renderer/script_literal.h"
#include "player/renderer/stats_renderer.h"

namespace {

constexpr int64_t kPaintReportPeriodMs = 5000;
constexpr char kNoStylePathPrefix[] = "/v4/auth";

bool g_screensaverFlag = false;  // read once, when the application is made

// Takes the two paint functions off the window, then reports visibility at once and on
// every change, and stamps an animation frame about every five seconds.
constexpr char kPaintScript[] = R"JS((function () {
  var stamp = window.__paintStamp__, probe = window.__paintProbe__;
  try { delete window.__paintStamp__; } catch (e) {}
  try { delete window.__paintProbe__; } catch (e) {}
  if (typeof stamp !== 'function' || typeof probe !== 'function') return;
  if (typeof window.requestAnimationFrame !== 'function' ||
      typeof window.setTimeout !== 'function') return;
  var frame = window.requestAnimationFrame.bind(window);
  var later = window.setTimeout.bind(window);
  function report() { try { probe(!document.hidden); } catch (e) {} }
  try { document.addEventListener('visibilitychange', report); } catch (e) {}
  report();
  function tick() {
    stamp();
    later(function () { frame(tick); }, 5000);
  }
  frame(tick);
})();)JS";

constexpr char kStyleScript[] = R"JS((function () {
  document.addEventListener('DOMContentLoaded', function () {
    var style = document.createElement('style');
    style.textContent = '* { user-select: none !important; outline-style: none !important; cursor: default !important; }';
    if (!document.head) return;
    document.head.appendChild(style);
    // This engine knows text selection only by its prefixed name; the rule joins the
    // sheet without changing the element's text.
    try { style.sheet.insertRule('* { -webkit-user-select: none !important; }', 1); } catch (e) {}
  });
})();)JS";

bool beginsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

CefRefPtr<CefV8Value> newObject() {
  return CefV8Value::CreateObject(nullptr, nullptr);
}

}  // namespace

RendererApp::RendererApp() {
  LOG(INFO) << "[RendererApp] ctor";
  g_screensaverFlag = Settings::getBool("screensaver");
}

RendererApp::~RendererApp() {
  LOG(INFO) << "[RendererApp] ~dtor";
}

CefRefPtr<RendererApp> RendererApp::create() {
  return new RendererApp();
}

bool RendererApp::screensaverFlag() {
  return g_screensaverFlag;
}

bool RendererApp::matchesEmbeddedAppPattern(std::string_view url) {
  // "#signage-", one or more ASCII letters or digits, then "-"; what follows is free.
  // A run of letters and digits cannot hold the next "#", so each character is looked
  // at a bounded number of times and nothing recurses.
  constexpr std::string_view kMarker = "#signage-";
  auto isAlnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  for (size_t at = url.find(kMarker); at != std::string_view::npos;
       at = url.find(kMarker, at + 1)) {
    size_t end = at + kMarker.size();
    while (end < url.size() && isAlnum(url[end]))
      ++end;
    if (end > at + kMarker.size() && end < url.size() && url[end] == '-')
      return true;
  }
  return false;
}

void RendererApp::OnWebKitInitialized() {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[RendererApp] OnWebKitInitialized";
  if (!schedulePaintReport())
    LOG(ERROR) << "[RendererApp] failed to post initial paintReport to renderer thread";
}

bool RendererApp::schedulePaintReport() {
  CefRefPtr<RendererApp> self = this;
  return CefPostDelayedTask(
      TID_RENDERER, [self] { self->paintReport(); }, kPaintReportPeriodMs);
}

void RendererApp::paintReport() {
  CEF_REQUIRE_RENDERER_THREAD();
  const int64_t stamp = PaintStampHandler::paintStamp();
  if (player_browser_ && stamp != 0 && stamp != last_paint_stamp_) {
    last_paint_stamp_ = stamp;
    if (CefRefPtr<CefFrame> frame = player_browser_->GetMainFrame())
      frame->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create(messages::kPaintAlive));
  }
  if (!schedulePaintReport())
    LOG(ERROR) << "[RendererApp] failed to reschedule paintReport on renderer thread";
}

void RendererApp::OnBrowserCreated(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefDictionaryValue> extraInfo) {
  CEF_REQUIRE_RENDERER_THREAD();
  if (extraInfo && extraInfo->HasKey(kNativeFrameInfoKey)) {
    LOG(INFO) << "[RendererApp] native frame browser" << browser->GetIdentifier() << "in process"
              << static_cast<int32_t>(getpid());
    native_frame_browsers_.insert(browser->GetIdentifier());
  }
}

void RendererApp::OnContextCreated(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) {
  CEF_REQUIRE_RENDERER_THREAD();
  const std::string url = frame->GetURL().ToString();
  const std::string name = frame->GetName().ToString();
  LOG(INFO) << "[RendererApp] OnContextCreated" << url.empty() << url << frame->IsMain() << name;
  LOG(INFO) << "[RendererApp] Browser is player" << browser->GetIdentifier();
  CefRefPtr<CefV8Value> global = context->GetGlobal();

  // Outside content of a native frame never gets the cef object, whatever its URL: its
  // main frame gets the bridge to the player page instead.
  const bool nativeFrame = native_frame_browsers_.count(browser->GetIdentifier()) > 0;
  if (nativeFrame && frame->IsMain())
    NativeBridgeRenderer::bindBridge(context, global);
  const bool playerFrame = !nativeFrame && frame->IsMain() &&
                           (beginsWith(url, kPlayerOrigin) || (url.empty() && name.empty()));
  if (playerFrame) {
    buildCefObject(browser, context, global);
    if (player_page_released_) {
      LOG(ERROR) << "[RendererApp] player main-frame V8 context recreated — any in-flight "
                    "cef.net.download callbacks from the prior context are orphaned";
      player_page_released_ = false;
    }
    if (beginsWith(url, kPlayerSettingsUrl)) {
      if (player_browser_ && player_browser_->IsSame(browser))
        player_browser_ = nullptr;
    } else if (!url.empty()) {
      player_browser_ = browser;
      installPaintProbe(frame, global);
    } else if (!player_browser_ || player_browser_->IsSame(browser)) {
      player_browser_ = browser;
      installPaintProbe(frame, global);
    }
  } else if (!name.empty() && matchesEmbeddedAppPattern(url)) {
    LOG(WARNING) << "[Console] Injecting GUID in log" << name;
    frame->ExecuteJavaScript(appConsolePrefixScript(name), url, 0);
  }

  CefURLParts parts;
  const std::string path = CefParseURL(url, parts) ? parts.path.ToString() : std::string();
  if (!beginsWith(path, kNoStylePathPrefix))
    frame->ExecuteJavaScript(kStyleScript, url, 0);
}

void RendererApp::installPaintProbe(CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Value> global) {
  global->SetValue(script_names::kPaintStamp,
                   CefV8Value::CreateFunction(script_names::kPaintStamp, new PaintStampHandler),
                   V8_PROPERTY_ATTRIBUTE_NONE);
  global->SetValue(script_names::kPaintProbe,
                   CefV8Value::CreateFunction(script_names::kPaintProbe, new PaintProbeHandler),
                   V8_PROPERTY_ATTRIBUTE_NONE);
  frame->ExecuteJavaScript(kPaintScript, frame->GetURL(), 0);
}

void RendererApp::buildCefObject(CefRefPtr<CefBrowser> browser,
                                 CefRefPtr<CefV8Context> context,
                                 CefRefPtr<CefV8Value> global) {
  LOG(INFO) << "[RendererApp] registering cef object for player";
  CefRefPtr<CefV8Value> cef = newObject();
  CefRefPtr<CefV8Value> device = newObject(), display = newObject(), system = newObject(),
                        watchdog = newObject(), fs = newObject(), settings = newObject(),
                        stats = newObject(), tts = newObject(), serial = newObject(),
                        audio = newObject(), input = newObject(), capture = newObject(),
                        net = newObject(), events = newObject();
  const std::pair<const char*, CefRefPtr<CefV8Value>> children[] = {
      {script_names::kDevice, device}, {script_names::kDisplay, display},
      {script_names::kSystem, system}, {script_names::kWatchdog, watchdog},
      {script_names::kFs, fs},         {script_names::kSettings, settings},
      {script_names::kStats, stats},   {script_names::kTts, tts},
      {script_names::kSerial, serial}, {script_names::kAudio, audio},
      {script_names::kInput, input},   {script_names::kCapture, capture},
      {script_names::kNet, net},       {script_names::kEvents, events}};
  for (const auto& [key, child] : children)
    cef->SetValue(key, child, V8_PROPERTY_ATTRIBUTE_NONE);

  FileManagerRenderer::bindFs(new FileManagerRenderer, fs);

  CefRefPtr<MdmRenderer> mdm = new MdmRenderer;
  MdmRenderer::bindInput(mdm, input);
  MdmRenderer::bindCapture(mdm, capture);

  StatsRenderer::bindStats(new StatsRenderer, stats);

  local_web_api_renderer_ = new LocalWebApiRenderer(context);
  LocalWebApiRenderer::bindNet(local_web_api_renderer_, net);

  CefRefPtr<CefV8Value> nativeFrame = newObject();
  cef->SetValue(script_names::kNativeFrame, nativeFrame, V8_PROPERTY_ATTRIBUTE_NONE);
  media_player_renderer_ = new MediaPlayerRenderer(context);
  MediaPlayerRenderer::bindNativeFrame(media_player_renderer_, nativeFrame);
  MediaPlayerRenderer::bindRoot(media_player_renderer_, cef);

  LOG(INFO) << "[RendererApp] creating MessageRenderer";
  message_renderer_ = new MessageRenderer(context);
  MessageRenderer::bindEvents(message_renderer_, events);

  LOG(INFO) << "[RendererApp] passing MessageRenderer";
  platform_renderer_ = new PlatformRenderer(context, browser, message_renderer_);
  PlatformRenderer::bindDevice(platform_renderer_, device);
  PlatformRenderer::bindDisplay(platform_renderer_, display);
  PlatformRenderer::bindSystem(platform_renderer_, system);
  PlatformRenderer::bindWatchdog(platform_renderer_, watchdog);
  PlatformRenderer::bindSettings(platform_renderer_, settings);
  PlatformRenderer::bindAudio(platform_renderer_, audio);
  PlatformRenderer::bindSerial(platform_renderer_, serial);
  PlatformRenderer::bindStats(platform_renderer_, stats);

  playback_sync_renderer_ = new PlaybackSyncRenderer(context);
  PlaybackSyncRenderer::bindNet(playback_sync_renderer_, net);

  download_renderer_ = new DownloadRenderer(context);
  DownloadRenderer::bindNet(download_renderer_, net);

  LOG(INFO) << "[RendererApp] creating TtsRenderer";
  tts_renderer_ = new TtsRenderer(context);
  TtsRenderer::bindFunctions(tts_renderer_, tts);

  LOG(INFO) << "[RendererApp] creating cef object";
  global->SetValue(script_names::kCef, cef, V8_PROPERTY_ATTRIBUTE_NONE);
}

void RendererApp::OnContextReleased(CefRefPtr<CefBrowser> browser,
                                    CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefV8Context> context) {
  CEF_REQUIRE_RENDERER_THREAD();
  const std::string url = frame->GetURL().ToString();
  LOG(INFO) << "[RendererApp] OnContextReleased" << static_cast<const void*>(context.get()) << url;
  if (!frame->IsMain())
    return;
  if (beginsWith(url, kPlayerOrigin))
    player_page_released_ = true;
  if (player_browser_ && player_browser_->IsSame(browser))
    player_browser_ = nullptr;
  if (media_player_renderer_)
    media_player_renderer_->onContextReleased();
  if (message_renderer_)
    message_renderer_->onContextReleased();
  if (platform_renderer_)
    platform_renderer_->onContextReleased();
  if (tts_renderer_)
    tts_renderer_->onContextReleased();
  if (local_web_api_renderer_)
    local_web_api_renderer_->onContextReleased();
  if (playback_sync_renderer_)
    playback_sync_renderer_->onContextReleased();
  if (download_renderer_)
    download_renderer_->onContextReleased(frame);
  BrowserRendererIpcHelper::clearCallbacks();
  BrowserRendererIpcHelper::clearRequests();
  LOG(INFO) << "[RendererApp] OnContextReleased released main frame";
}

bool RendererApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                           CefRefPtr<CefFrame> frame,
                                           CefProcessId sourceProcess,
                                           CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_RENDERER_THREAD();
  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  auto text = [&](size_t index) {
    return arguments->GetSize() > index && arguments->GetType(index) == VTYPE_STRING
               ? arguments->GetString(index).ToString()
               : std::string();
  };
  CefRefPtr<MediaPlayerRenderer> frames = media_player_renderer_;
  if (name == messages::kMediaPlaybackError) {
    LOG(INFO) << "[RendererApp] media playback error" << text(0);
    if (frames)
      frames->reportMediaErrorEvent(text(0), text(1), text(2));
  } else if (name == messages::kWebPlayerLoadStart) {
    LOG(INFO) << "[RendererApp] web_player_load_start" << text(0)
              << static_cast<const void*>(frames.get());
    if (frames)
      frames->triggerLoadStart(text(0));
  } else if (name == messages::kWebPlayerLoadEnd) {
    LOG(INFO) << "[RendererApp] web_player_load_end" << text(0);
    if (frames)
      frames->triggerLoadEnd(text(0));
  } else if (name == messages::kWebPlayerLoadError) {
    LOG(INFO) << "[RendererApp] web_player_load_error" << text(0);
    if (frames)
      frames->triggerLoadError(text(0), text(2));
  } else if (name == messages::kClick) {
    LOG(INFO) << "[RendererApp] pre-click" << static_cast<const void*>(message_renderer_.get());
    if (message_renderer_) {
      CefV8ValueList values;
      for (size_t i = 0; i < arguments->GetSize(); ++i) {
        if (arguments->GetType(i) == VTYPE_INT)
          values.push_back(CefV8Value::CreateInt(arguments->GetInt(i)));
        else if (arguments->GetType(i) == VTYPE_DOUBLE)
          values.push_back(CefV8Value::CreateDouble(arguments->GetDouble(i)));
      }
      message_renderer_->dispatchEvent(messages::kClick, values);
    }
  } else if (name == messages::kGetViewportInfo || name == messages::kGetWindowSettings ||
             name == messages::kInstall || name == messages::kUninstall ||
             name == messages::kUpdate || name == messages::kDiagnostics ||
             name == messages::kRequestError) {
    LOG(INFO) << "[RendererApp]" << name;
    if (platform_renderer_)
      platform_renderer_->rendererProcessMessageFromBrowser(message);
  } else if (name == messages::kSendToParent) {
    LOG(INFO) << "[RendererApp] got sendToParent";
    if (frames && arguments->GetSize() >= 3) {
      LOG(INFO) << "[RendererApp] Triggering message event for UUID: " << text(0);
      frames->triggerMessage(text(0), text(1), text(2));
    } else {
      LOG(ERROR) << "[RendererApp] Invalid sendToParent arguments or missing "
                    "media_player_renderer";
    }
  } else if (name == messages::kTtsFinished || name == messages::kTtsError) {
    LOG(INFO) << "[RendererApp] got " + name;
    if (tts_renderer_)
      tts_renderer_->rendererProcessMessageFromBrowser(message);
  } else if (name == messages::kDownloadProgress || name == messages::kDownloadComplete) {
    LOG(INFO) << "[RendererApp] " + name + " received dr="
              << static_cast<const void*>(download_renderer_.get())
              << " args=" << arguments->GetSize()
              << " frame=" << (frame ? frame->GetIdentifier() : 0)
              << " frame_url=" << (frame ? frame->GetURL().ToString() : std::string("<null>"))
              << " is_main=" << (frame && frame->IsMain());
    if (download_renderer_ && arguments->GetSize() >= 2) {
      const int id = arguments->GetInt(0);
      const std::string json = arguments->GetString(1).ToString();
      const int contextTag =
          arguments->GetSize() > 2 ? arguments->GetInt(2) : download_renderer_->contextTag();
      if (name == messages::kDownloadProgress)
        download_renderer_->onDownloadProgress(id, json, contextTag);
      else
        download_renderer_->onDownloadComplete(id, json, contextTag);
    }
  } else {
    LOG(ERROR) << "[RendererApp] unhandled message: " << name;
  }
  return false;
}
