// The native frames of the player page: records, browsers in panels of the player
// window, navigation, visibility, closing, load events and key replay.
#include "player/browser/media_player_manager.h"

#include "common/logger.h"
#include "common/url_constants.h"
#include "engine/browser/create_browser.h"
#include "engine/browser/views/cef_browser_view.h"
#include "engine/browser/views/cef_panel.h"
#include "engine/browser/views/cef_window.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"
#include "player/browser/browser_util.h"
#include "player/browser/client_manager.h"
#include "player/browser/web_player_client.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/native_frame_names.h"

namespace {

// How long a page's beforeunload may hold the close of its frame.
constexpr int64_t kCloseGraceMs = 2000;

// An integer under `key`; anything else (a double included) reads as 0.
int32_t intOf(CefRefPtr<CefDictionaryValue> geometry, const char* key) {
  return geometry && geometry->GetType(key) == VTYPE_INT ? geometry->GetInt(key) : 0;
}

const void* hostOf(CefRefPtr<CefBrowser> browser) {
  return browser ? static_cast<const void*>(browser->GetHost().get()) : nullptr;
}

// `text` as a single-quoted script literal (backslash and apostrophe escaped).
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'')
      out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

MediaPlayerManager& MediaPlayerManager::instance() {
  static MediaPlayerManager* manager = new MediaPlayerManager();
  return *manager;
}

void MediaPlayerManager::setParentView(CefRefPtr<CefView> view) {
  CEF_REQUIRE_UI_THREAD();
  parent_view_ = view;
}

void MediaPlayerManager::createNativeFrame(const CefString& uuid,
                                           const CefString& url,
                                           CefRefPtr<CefDictionaryValue> geometry,
                                           CefRefPtr<CefDictionaryValue> options) {
  CEF_REQUIRE_UI_THREAD();
  const std::string& key = uuid.ToString();
  LOG(INFO) << "[MediaPlayerManager] createNativeFrame uuid:" << key
            << "geometry:" << intOf(geometry, "x") << intOf(geometry, "y")
            << intOf(geometry, "width") << intOf(geometry, "height");
  auto record = std::make_shared<WebPlayer>();
  record->uuid = key;
  record->x = intOf(geometry, "x");
  record->y = intOf(geometry, "y");
  record->width = intOf(geometry, "width");
  record->height = intOf(geometry, "height");
  record->setOptions(options);
  LOG(INFO) << "[MediaPlayerManager] createNativeFrame rect:" << record->x << record->y
            << record->width << record->height;

  // A frame already made for this uuid would stay over the page, out of reach.
  auto earlier = players_.find(key);
  if (earlier != players_.end()) {
    LOG(WARNING) << "[MediaPlayerManager] replacing the earlier frame of uuid:" << key;
    std::shared_ptr<WebPlayer> old = earlier->second;
    players_.erase(earlier);
    closeFrame(old);
  }

  CefRefPtr<CefBrowserView> parent = parent_view_ ? parent_view_->AsBrowserView() : nullptr;
  bool refused = false;
  if (!geometry || geometry->GetSize() < 4 || !parent) {
    LOG(WARNING) << "[MediaPlayerManager] Cannot create browser - missing parent_view or invalid "
                    "rect";
  } else if (framesWithBrowser() >= kMaxFrames) {
    refused = true;
    LOG(ERROR) << "[MediaPlayerManager] Too many native frames, refusing uuid: " + key +
                      " (at most " + std::to_string(kMaxFrames) + ")";
  } else {
    CefRefPtr<WebPlayerClient> client = new WebPlayerClient(record, this);
    record->client = client;
    record->browser = BrowserUtil::CreateBrowserInPanel(
        client, parent, CefRect(record->x, record->y, record->width, record->height), false);
    if (record->browser) {
      if (CefRefPtr<CefBrowserView> view = CefBrowserView::GetForBrowser(record->browser))
        view->SetVisible(false);
      LOG(INFO) << "[MediaPlayerManager] Browser created successfully uuid:" << key
                << " browser: " << static_cast<const void*>(record->browser.get())
                << " (invisible for preloading)";
    } else {
      LOG(ERROR) << "[MediaPlayerManager] Failed to create browser or window for uuid: " << key;
    }
  }
  players_[key] = record;
  if (refused) {
    OnLoadError(
        uuid, ERR_INSUFFICIENT_RESOURCES,
        "Too many native frames: at most " + std::to_string(kMaxFrames) + " can exist at once",
        frameUrl(url.ToString()));
  } else if (!url.empty()) {
    loadURL(uuid, url, options);
  }
  LOG(INFO) << "[MediaPlayerManager] native frame created, total active: "
            << static_cast<int32_t>(players_.size());
}

std::string MediaPlayerManager::frameUrl(const std::string& url) {
  if (url.compare(0, 7, "file://") != 0)
    return url;
  std::string origin = kContentOrigin;
  origin.pop_back();
  return origin + url.substr(7);
}

void MediaPlayerManager::loadURL(const CefString& uuid,
                                 const CefString& url,
                                 CefRefPtr<CefDictionaryValue> options) {
  CEF_REQUIRE_UI_THREAD();
  auto it = players_.find(uuid.ToString());
  if (it == players_.end()) {
    LOG(ERROR) << "[MediaPlayerManager] loadURL - Player not found for uuid: " << uuid;
    return;
  }
  std::shared_ptr<WebPlayer> record = it->second;
  record->setOptions(options);
  LOG(INFO) << "[MediaPlayerManager] loadURL uuid: " << uuid << " URL: " << url;
  if (!record->browser) {
    LOG(ERROR) << "[MediaPlayerManager] No browser found for uuid: " << uuid;
    return;
  }
  const std::string target = frameUrl(url.ToString());
  if (target != url.ToString())
    LOG(INFO) << "[MediaPlayerManager] converted file:// URL to content domain: " << target;
  else
    LOG(INFO) << "[MediaPlayerManager] using URL as-is: " << target;
  record->uri = target;
  record->browser->GetMainFrame()->LoadURL(target);
  LOG(INFO) << "[MediaPlayerManager] Successfully loaded new URL for uuid: " << uuid;
}

void MediaPlayerManager::setNativeFrameVisibility(const CefString& uuid, bool visible) {
  CEF_REQUIRE_UI_THREAD();
  auto it = players_.find(uuid.ToString());
  if (it == players_.end()) {
    LOG(ERROR) << "[MediaPlayerManager] setNativeFrameVisibility - Player not found for uuid: "
               << uuid;
    return;
  }
  LOG(INFO) << "[MediaPlayerManager] setNativeFrameVisibility uuid: " << uuid
            << " visible: " << (visible ? "true" : "false");
  if (!it->second->browser) {
    LOG(ERROR) << "[MediaPlayerManager] No browser found for uuid: " << uuid;
    return;
  }
  CefRefPtr<CefBrowserView> view = CefBrowserView::GetForBrowser(it->second->browser);
  if (!view) {
    LOG(ERROR) << "[MediaPlayerManager] Could not get browser view for uuid: " << uuid;
    return;
  }
  view->SetVisible(visible);
  if (visible)
    view->RequestFocus();
  LOG(INFO) << "[MediaPlayerManager] Successfully set visibility for uuid: " << uuid << " to "
            << (visible ? "visible" : "hidden");
}

void MediaPlayerManager::destroyNativeFrame(const CefString& uuid) {
  CEF_REQUIRE_UI_THREAD();
  auto it = players_.find(uuid.ToString());
  if (it == players_.end()) {
    LOG(ERROR) << "[MediaPlayerManager] destroyNativeFrame - Player not found for uuid: " << uuid;
    return;
  }
  std::shared_ptr<WebPlayer> record = it->second;
  LOG(INFO) << "[MediaPlayerManager] destroyNativeFrame uuid: " << uuid << " URI: " << record->uri;
  players_.erase(it);
  closeFrame(record);
  LOG(INFO) << "[MediaPlayerManager] Native frame destroyed and removed, remaining active: "
            << static_cast<int32_t>(players_.size());
}

void MediaPlayerManager::closeFrame(const std::shared_ptr<WebPlayer>& record) {
  CefRefPtr<CefBrowser> browser = std::move(record->browser);
  if (!browser) {
    record->client = nullptr;
    return;
  }
  LOG(INFO) << "[MediaPlayerManager] Closing browser for uuid: " << record->uuid
            << static_cast<const void*>(browser.get()) << hostOf(browser);
  if (CefRefPtr<CefBrowserView> view = CefBrowserView::GetForBrowser(browser)) {
    CefRefPtr<CefView> parent = view->GetParentView();
    CefRefPtr<CefPanel> panel = parent ? parent->AsPanel() : nullptr;
    if (panel) {
      if (CefRefPtr<CefView> window = panel->GetParentView()) {
        if (CefRefPtr<CefPanel> holder = window->AsPanel()) {
          holder->RemoveChildView(panel);
          LOG(INFO) << "[MediaPlayerManager] Removed panel from parent window";
        }
      } else {
        panel->RemoveChildView(view);
        LOG(INFO) << "[MediaPlayerManager] Removed browserview from panel (no parent window found)";
      }
      // The panel is released here; its widgets would take the page's view with them and
      // close the browser before the page was asked.
      panel->RemoveChildView(view);
    }
  }
  browser->GetHost()->CloseBrowser(false);
  // A beforeunload handler may hold the close; after a moment it is overridden.
  CefPostDelayedTask(
      TID_UI,
      [browser] {
        if (engine::browserWidget(browser)) {
          LOG(WARNING) << "[MediaPlayerManager] frame browser still open, forcing its close";
          browser->GetHost()->CloseBrowser(true);
        }
      },
      kCloseGraceMs);
}

size_t MediaPlayerManager::framesWithBrowser() const {
  size_t count = 0;
  for (const auto& [uuid, record] : players_)
    count += record->browser ? 1 : 0;
  return count;
}

CefRefPtr<CefBrowser> MediaPlayerManager::getBrowser(const CefString& uuid) {
  CEF_REQUIRE_UI_THREAD();
  auto it = players_.find(uuid.ToString());
  return it == players_.end() ? nullptr : it->second->browser;
}

void MediaPlayerManager::shutdown() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[MediaPlayerManager] shutdown - clearing " << static_cast<int32_t>(players_.size())
            << " active players";
  std::map<std::string, std::shared_ptr<WebPlayer>> players;
  players.swap(players_);
  // The message loop has ended: no page may hold these closes.
  for (auto& [uuid, record] : players) {
    if (CefRefPtr<CefBrowser> browser = std::move(record->browser))
      browser->GetHost()->CloseBrowser(true);
    record->client = nullptr;
  }
  parent_view_ = nullptr;
}

void MediaPlayerManager::sendToPage(const char* name, CefRefPtr<CefListValue> arguments) {
  BrowserRendererIpcHelper::sendMessageToRenderer(name, arguments,
                                                  ClientManager::GetInstance()->GetBrowser());
}

void MediaPlayerManager::OnLoadStart(const CefString& uuid) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[WebPlayerLoadHandler] OnLoadStart: " << uuid;
  if (!players_.count(uuid.ToString())) {
    LOG(ERROR) << "[MediaPlayerManager] OnLoadStart - Player not found for uuid: " << uuid;
    return;
  }
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  arguments->SetString(0, uuid);
  sendToPage(messages::kWebPlayerLoadStart, arguments);
}

void MediaPlayerManager::OnLoadEnd(const CefString& uuid) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[WebPlayerLoadHandler] OnLoadEnd: " << uuid;
  if (!players_.count(uuid.ToString())) {
    LOG(ERROR) << "[MediaPlayerManager] OnLoadEnd - Player not found for uuid: " << uuid;
    return;
  }
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  arguments->SetString(0, uuid);
  sendToPage(messages::kWebPlayerLoadEnd, arguments);
}

void MediaPlayerManager::OnLoadError(const CefString& uuid,
                                     int32_t errorCode,
                                     const CefString& errorText,
                                     const CefString& failedUrl) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[WebPlayerLoadHandler] OnLoadError: " << uuid << " errorCode: " << errorCode;
  if (!players_.count(uuid.ToString())) {
    LOG(ERROR) << "[MediaPlayerManager] OnLoadError - Player not found for uuid: " << uuid;
    return;
  }
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  arguments->SetString(0, uuid);
  arguments->SetInt(1, errorCode);
  arguments->SetString(2, errorText);
  arguments->SetString(3, failedUrl);
  sendToPage(messages::kWebPlayerLoadError, arguments);
}

std::string MediaPlayerManager::keyEventScript(const CefKeyEvent& event) {
  const char* type = event.type == KEYEVENT_RAWKEYDOWN ? "keydown"
                     : event.type == KEYEVENT_KEYUP    ? "keyup"
                                                       : nullptr;
  if (!type)
    return std::string();
  std::string key;
  std::string code;
  const char16_t plain = event.unmodified_character;
  if (plain >= 32 && plain <= 126) {
    const char c = static_cast<char>(plain);
    key = std::string(1, c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
      code = std::string("Key") + static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    else if (c >= '0' && c <= '9')
      code = std::string("Digit") + c;
  }
  if (key.empty() || code.empty()) {
    const bool left = (event.modifiers & EVENTFLAG_IS_LEFT) != 0;
    switch (event.windows_key_code) {
      case 8:
        key = code = "Backspace";
        break;
      case 9:
        key = code = "Tab";
        break;
      case 13:
        key = code = "Enter";
        break;
      case 16:
        key = "Shift";
        code = left ? "ShiftLeft" : "ShiftRight";
        break;
      case 17:
        key = "Control";
        code = left ? "ControlLeft" : "ControlRight";
        break;
      case 18:
        key = "Alt";
        code = left ? "AltLeft" : "AltRight";
        break;
      case 27:
        key = code = "Escape";
        break;
      case 32:
        key = " ";
        code = "Space";
        break;
      case 33:
        key = code = "PageUp";
        break;
      case 34:
        key = code = "PageDown";
        break;
      case 35:
        key = code = "End";
        break;
      case 36:
        key = code = "Home";
        break;
      case 37:
        key = code = "ArrowLeft";
        break;
      case 38:
        key = code = "ArrowUp";
        break;
      case 39:
        key = code = "ArrowRight";
        break;
      case 40:
        key = code = "ArrowDown";
        break;
      case 45:
        key = code = "Insert";
        break;
      case 46:
        key = code = "Delete";
        break;
      case 91:
        key = "Meta";
        code = "MetaLeft";
        break;
      case 93:
        key = "Meta";
        code = "MetaRight";
        break;
      default:
        if (key.empty())
          key = "Unidentified";
        code.clear();
        break;
    }
  }
  const bool down = event.type == KEYEVENT_RAWKEYDOWN;
  const auto flag = [&](uint32_t bit) { return (event.modifiers & bit) ? "true" : "false"; };
  const std::string init =
      "{key: " + quoted(key) + ", code: " + quoted(code) +
      ", keyCode: " + std::to_string(event.windows_key_code) +
      ", which: " + std::to_string(event.windows_key_code) +
      ", charCode: " + std::to_string(down ? static_cast<unsigned>(event.character) : 0u) +
      ", shiftKey: " + flag(EVENTFLAG_SHIFT_DOWN) + ", ctrlKey: " + flag(EVENTFLAG_CONTROL_DOWN) +
      ", altKey: " + flag(EVENTFLAG_ALT_DOWN) + ", metaKey: " + flag(EVENTFLAG_COMMAND_DOWN) +
      ", bubbles: true, cancelable: true}";
  const std::string eventType = quoted(type);
  return "(function() { try {\n"
         "  var event = new KeyboardEvent(" +
         eventType + ", " + init +
         ");\n"
         "  document.dispatchEvent(event);\n"
         "  if (document.activeElement && document.activeElement !== document.body) {\n"
         "    document.activeElement.dispatchEvent(new KeyboardEvent(" +
         eventType + ", " + init +
         "));\n"
         "  }\n"
         "  console.log('Injected ' + " +
         eventType +
         " + ' event: key=' + event.key + ', keyCode=' + event.keyCode + ', code=' + event.code);\n"
         "} catch (e) { console.error('Failed to inject key event:', e); } })();";
}

void MediaPlayerManager::InjectKeyEventToAllPlayers(const CefKeyEvent& event,
                                                    const CefString& sourceUuid) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[MediaPlayerManager] InjectKeyEventToAllPlayers - Injecting key event to "
            << static_cast<int32_t>(players_.size())
            << " players. Type: " << static_cast<int>(event.type)
            << " WindowsKeyCode: " << event.windows_key_code
            << " NativeKeyCode: " << event.native_key_code
            << " UnmodifiedChar: " << static_cast<int>(event.unmodified_character)
            << " Character: " << static_cast<int>(event.character)
            << " Modifiers: " << event.modifiers;
  const std::string script = keyEventScript(event);
  if (script.empty())
    return;
  const std::string& source = sourceUuid.ToString();
  for (auto& [uuid, record] : players_) {
    if (!record->browser)
      continue;
    if (uuid == source) {
      LOG(WARNING) << "[MediaPlayerManager] WE HAVE A MATCH";
      continue;
    }
    LOG(INFO) << "[MediaPlayerManager] Injecting key event via JavaScript to player: " << uuid;
    record->browser->GetMainFrame()->ExecuteJavaScript(script, "", 0);
  }
}
