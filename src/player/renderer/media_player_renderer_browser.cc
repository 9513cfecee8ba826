// The browser half of native frames: the player page's native-frame messages, tested and
// carried out on the frame manager, the frames' panels and main frames, and the player
// client's load handler.
#include <cmath>

#include "common/logger.h"
#include "engine/browser/views/cef_browser_view.h"
#include "engine/browser/views/cef_panel.h"
#include "engine/cef_json.h"
#include "engine/thread_check.h"
#include "player/browser/load_handler.h"
#include "player/browser/media_player_manager.h"
#include "player/browser/proportional_panel.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/media_player_renderer.h"
#include "player/renderer/native_frame_names.h"
#include "player/renderer/script_literal.h"

namespace {

std::string stringAt(CefRefPtr<CefListValue> list, size_t index) {
  return list->GetSize() > index && list->GetType(index) == VTYPE_STRING
             ? list->GetString(index).ToString()
             : std::string();
}

CefRefPtr<CefDictionaryValue> dictionaryAt(CefRefPtr<CefListValue> list, size_t index) {
  return list->GetSize() > index && list->GetType(index) == VTYPE_DICTIONARY
             ? list->GetDictionary(index)
             : nullptr;
}

int32_t intAt(CefRefPtr<CefDictionaryValue> rect, const char* key) {
  return rect->HasKey(key) && rect->GetType(key) == VTYPE_INT ? rect->GetInt(key) : 0;
}

const char* trueOrFalse(bool value) {
  return value ? "true" : "false";
}

bool setVisibility(CefRefPtr<CefListValue> arguments) {
  if (arguments->GetSize() < 2) {
    LOG(ERROR) << "[MediaPlayerRenderer] setVisibility: insufficient arguments";
    return false;
  }
  const std::string uuid = stringAt(arguments, 0);
  const CefValueType type = arguments->GetType(1);
  LOG(INFO) << "[MediaPlayerRenderer] setVisibility arg[1] type: " << static_cast<int>(type);
  bool visible = false;
  switch (type) {
    case VTYPE_BOOL:
      visible = arguments->GetBool(1);
      break;
    case VTYPE_INT:
      visible = arguments->GetInt(1) != 0;
      LOG(INFO) << "[MediaPlayerRenderer] setVisibility: converted int " << arguments->GetInt(1)
                << " to bool " << trueOrFalse(visible);
      break;
    case VTYPE_DOUBLE:
      // NaN compares unequal to 0: shown.
      visible = arguments->GetDouble(1) != 0.0;
      LOG(INFO) << "[MediaPlayerRenderer] setVisibility: converted double "
                << arguments->GetDouble(1) << " to bool " << trueOrFalse(visible);
      break;
    case VTYPE_STRING: {
      const std::string text = arguments->GetString(1).ToString();
      visible = text == "true" || text == "1";
      LOG(INFO) << "[MediaPlayerRenderer] setVisibility: converted string '" + text + "' to bool "
                << trueOrFalse(visible);
      break;
    }
    default:
      LOG(ERROR) << "[MediaPlayerRenderer] setVisibility: unsupported argument type: "
                 << static_cast<int>(type);
      return false;
  }
  LOG(INFO) << "[MediaPlayerRenderer] setVisibility UUID: " << uuid
            << " visible: " << trueOrFalse(visible);
  MediaPlayerManager::instance().setNativeFrameVisibility(uuid, visible);
  return true;
}

bool setGeometry(CefRefPtr<CefListValue> arguments) {
  if (arguments->GetSize() < 2) {
    LOG(ERROR) << "[MediaPlayerRenderer] setGeometry: insufficient arguments";
    return false;
  }
  const std::string uuid = stringAt(arguments, 0);
  CefRefPtr<CefDictionaryValue> rect = dictionaryAt(arguments, 1);
  CefRefPtr<CefBrowser> browser = MediaPlayerManager::instance().getBrowser(uuid);
  if (!browser) {
    LOG(ERROR) << "[MediaPlayerRenderer] setGeometry browser not found for UUID: " << uuid;
    return false;
  }
  CefRefPtr<CefBrowserView> view = CefBrowserView::GetForBrowser(browser);
  CefRefPtr<CefView> parent = view ? view->GetParentView() : nullptr;
  CefRefPtr<CefPanel> panel = parent ? parent->AsPanel() : nullptr;
  CefRefPtr<CefPanelDelegate> delegate = panel ? panel->GetDelegate() : nullptr;
  auto* proportional = dynamic_cast<ProportionalPanel*>(delegate.get());
  if (!rect || !proportional) {
    LOG(ERROR) << "[MediaPlayerRenderer] setGeometry: no rectangle or no panel for UUID: " << uuid;
    return false;
  }
  const int32_t x = intAt(rect, "x");
  const int32_t y = intAt(rect, "y");
  const int32_t width = intAt(rect, "width");
  const int32_t height = intAt(rect, "height");
  LOG(INFO) << "[ProportionalPanel] Setting bounds: " << x << y << width << height;
  proportional->setRect(x, y, width, height);
  panel->InvalidateLayout();
  return true;
}

bool postToFrame(CefRefPtr<CefListValue> arguments) {
  const std::string uuid = stringAt(arguments, 0);
  const std::string json = stringAt(arguments, 1);
  const std::string origin = arguments->GetSize() >= 3 ? stringAt(arguments, 2) : "*";
  CefRefPtr<CefBrowser> browser = MediaPlayerManager::instance().getBrowser(uuid);
  if (!browser) {
    LOG(ERROR) << "[MediaPlayerRenderer] postMessage browser not found for UUID: " << uuid;
    return false;
  }
  // The text goes into the script as it stands: it must be one JSON value.
  if (!CefParseJSON(json, JSON_PARSER_RFC)) {
    LOG(ERROR) << "[MediaPlayerRenderer] postMessage data is not JSON for UUID: " << uuid;
    return false;
  }
  const std::string script = MediaPlayerRenderer::postMessageScript(json, origin);
  LOG(INFO) << "[MediaPlayerRenderer] Executing postMessage JS: " << script;
  browser->GetMainFrame()->ExecuteJavaScript(script, "", 0);
  return true;
}

}  // namespace

std::string MediaPlayerRenderer::postMessageScript(const std::string& json,
                                                   const std::string& origin) {
  return "window.postMessage(" + json + ", " + scriptStringLiteral(origin) + ");";
}

bool MediaPlayerRenderer::browserProcessMessageFromRenderer(CefRefPtr<CefProcessMessage> message,
                                                            CefRefPtr<LoadHandler> loadHandler) {
  CEF_REQUIRE_UI_THREAD();
  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  MediaPlayerManager& manager = MediaPlayerManager::instance();
  if (name == messages::kPrepareIframeApp) {
    LOG(INFO) << "[MediaPlayerRenderer] prepareIframeApp" << static_cast<int>(arguments->GetSize());
    if (loadHandler)
      loadHandler->AddContent(stringAt(arguments, 0), dictionaryAt(arguments, 1));
    return true;
  }
  if (name == messages::kStopIframeApp) {
    LOG(INFO) << "[MediaPlayerRenderer] stopIframeApp";
    if (loadHandler)
      loadHandler->RemoveContent(stringAt(arguments, 0));
    return true;
  }
  const char* heading = name == messages::kCreate          ? "create"
                        : name == messages::kDestroy       ? "destroy"
                        : name == messages::kLoadUrl       ? "loadUrl"
                        : name == messages::kSetVisibility ? "setVisibility"
                        : name == messages::kSetGeometry   ? "setGeometry"
                        : name == messages::kPostMessage   ? "postMessage"
                                                           : nullptr;
  if (!heading)
    return false;
  LOG(INFO) << std::string("[MediaPlayerRenderer] ") + heading + " browser handler";
  BrowserRendererIpcHelper::dumpList(arguments, 0);
  if (name == messages::kCreate) {
    manager.createNativeFrame(stringAt(arguments, 0), stringAt(arguments, 1),
                              dictionaryAt(arguments, 2), dictionaryAt(arguments, 3));
    return true;
  }
  if (name == messages::kDestroy) {
    manager.destroyNativeFrame(stringAt(arguments, 0));
    return true;
  }
  if (name == messages::kLoadUrl) {
    manager.loadURL(stringAt(arguments, 0), stringAt(arguments, 1), dictionaryAt(arguments, 2));
    return true;
  }
  if (name == messages::kSetVisibility)
    return setVisibility(arguments);
  if (name == messages::kSetGeometry)
    return setGeometry(arguments);
  return postToFrame(arguments);
}
