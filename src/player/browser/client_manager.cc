// The client manager: the player and diagnostic browsers, their closing and the quit of
// the message loop, the settings-dialog scripts, hiding and showing, the UI language.
#include "player/browser/client_manager.h"

#include <chrono>

#include "common/logger.h"
#include "common/settings.h"
#include "common/url_constants.h"
#include "engine/ascii_case.h"
#include "engine/browser/cef_initialize.h"
#include "engine/browser/cef_request_context.h"
#include "engine/browser/views/cef_browser_view.h"
#include "engine/browser/views/cef_window.h"
#include "engine/cef_command_line.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"
#include "player/browser/browser_app.h"
#include "player/browser/browser_util.h"
#include "player/browser/context_menu_item.h"
#include "player/browser/input_hooks.h"
#include "player/browser/signage_player_client.h"
#include "player/browser/window_manager.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/message_names.h"

namespace {

// Keeps a reference to each top-level browser and steers the program's life by them: CreatePlayer
// fills the player's field, a close leads through DoClose to OnBeforeClose, and the message loop
// quits when no player is held there. The hidden, closing, restarting and settings-dialog states
// feed the paint watchdog's predicate, and some of them also decide whether RaiseWindow, which
// re-posts itself, may bring the player forward. Menu actions and input hooks lead back into the
// same methods. Nothing is locked, so the fields belong to the UI thread.
CefRefPtr<CefWindow> windowOf(CefRefPtr<CefBrowser> browser) {
  if (!browser) {
    return nullptr;
  }
  CefRefPtr<CefBrowserView> view = CefBrowserView::GetForBrowser(browser);
  return view ? view->GetWindow() : nullptr;
}

// A null on either side is no match, so an empty field never counts as the browser at hand. IsSame
// compares the browsers themselves, not the reference pointers.
bool sameBrowser(CefRefPtr<CefBrowser> held, CefRefPtr<CefBrowser> browser) {
  return held && browser && held->IsSame(browser);
}

}  // namespace

ClientManager* ClientManager::GetInstance() {
  static ClientManager instance;
  return &instance;
}

ClientManager::ClientManager()
    : context_menu_(std::make_shared<ContextMenuManager>()), paint_watchdog_([this] {
        // The watchdog's condition reads the live fields at each call. It holds only while a
        // player exists that is not closing, restarting, hidden or accompanied by the settings
        // dialog.
        return player_browser_ && !closing_ && !restarting_ && !player_hidden_ &&
               !settings_browser_;
      }) {
  LOG(INFO) << "[ClientManager] ctor" << static_cast<const void*>(this);
  context_menu_->setBuilder([this] { BuildContextMenu(); });
  WindowManager::setWindowRaiser([this] { RaiseWindow(); });
}

ClientManager::~ClientManager() {
  LOG(INFO) << "[ClientManager] ~dtor" << static_cast<const void*>(this);
  // The raiser captures this object, so it is taken back before any field is released.
  WindowManager::setWindowRaiser(nullptr);
  context_menu_ = nullptr;
  settings_browser_ = nullptr;
  player_browser_ = nullptr;
  media_browser_ = nullptr;
  version_browser_ = nullptr;
  gpu_browser_ = nullptr;
}

void ClientManager::CreatePlayer() {
  CEF_REQUIRE_UI_THREAD();
  // A second call makes no second player; it only brings the window forward, and hooks, watchdog
  // and raise timer stay as they are.
  if (player_browser_) {
    if (CefRefPtr<CefWindow> window = windowOf(player_browser_)) {
      window->BringToTop();
    }
    return;
  }
  std::string url = kPlayerIndexUrl;
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
  if (commandLine && commandLine->HasSwitch("test-url")) {
    url = commandLine->GetSwitchValue("test-url").ToString();
    LOG(INFO) << "[ClientManager] test mode: loading " << url;
  }
  player_browser_ = BrowserUtil::CreatePlayerBrowser(new SignagePlayerClient(url), url);
  if (CefRefPtr<CefWindow> window = windowOf(player_browser_)) {
    InputHooks::Targets targets;
    targets.raiseWindow = [this] { RaiseWindow(); };
    targets.injectLeftMouseClick = [this](int x, int y) { InjectLeftMouseClick(x, y); };
    // The player is looked up when the hook fires, not when it is set, because it may have closed
    // by then.
    targets.endPlayer = [this] {
      if (player_browser_) {
        player_browser_->GetHost()->CloseBrowser(true);
      }
    };
    InputHooks::SetupParentWindowHooks(window->GetWindowHandle(), context_menu_,
                                       std::move(targets));
  }
  paint_watchdog_.arm(PaintWatchdog::nowMs());
  // Besides raising the window, this first call starts the repeating 15-second timer.
  RaiseWindow();
}

CefRefPtr<CefBrowser> ClientManager::GetBrowser() {
  CEF_REQUIRE_UI_THREAD();
  return player_browser_;
}

void ClientManager::savePlayerWindowGeometry() {
  if (CefRefPtr<CefWindow> window = windowOf(player_browser_)) {
    WindowManager::instance().saveWindowGeometry(window->GetBounds());
  }
}

void ClientManager::DoClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[ClientManager] DoClose" << static_cast<const void*>(browser.get());
  if (sameBrowser(player_browser_, browser)) {
    // Saved here while the window still stands; OnBeforeClose may come too late to find one.
    savePlayerWindowGeometry();
    // From here on the watchdog's condition is false, so a closing player that stops painting is
    // not taken for a stuck one.
    closing_ = true;
  }
}

void ClientManager::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[ClientManager] OnBeforeClose" << static_cast<const void*>(browser.get());
  for (CefRefPtr<CefBrowser>* field :
       {&gpu_browser_, &version_browser_, &media_browser_, &settings_browser_}) {
    if (sameBrowser(*field, browser)) {
      *field = nullptr;
    }
  }
  if (sameBrowser(player_browser_, browser)) {
    // Covers a close that did not pass through DoClose. It must come before the field is emptied,
    // since the window is found through player_browser_, and it saves nothing when that window has
    // gone.
    savePlayerWindowGeometry();
    closing_ = true;
    player_browser_ = nullptr;
    WindowManager::instance().shutdown();
  }
  // Tested after the field is emptied, so the player's own close quits the loop, while closing a
  // diagnostic window or the settings dialog leaves it running as long as the player is held.
  if (!player_browser_) {
    CefQuitMessageLoop();
  }
}

void ClientManager::CloseAllBrowsers() {
  if (!CefCurrentlyOn(TID_UI)) {
    // The posted task fetches the instance again and then takes the UI-thread path below, so it is
    // not posted twice.
    if (!CefPostTask(TID_UI, [] { ClientManager::GetInstance()->CloseAllBrowsers(); })) {
      LOG(ERROR) << "[ClientManager] failed to post CloseAllBrowsers to UI thread";
    }
    return;
  }
  // Copies: a close may reach OnBeforeClose, which empties the fields, at once.
  // NOLINTNEXTLINE(performance-for-range-copy)
  for (CefRefPtr<CefBrowser> browser :
       {gpu_browser_, version_browser_, media_browser_, settings_browser_, player_browser_}) {
    if (browser) {
      // Without force, a page's beforeunload handler may still refuse the close. The player stands
      // last in the list because its closing is what ends the message loop.
      browser->GetHost()->CloseBrowser(false);
    }
  }
}

void ClientManager::Quit() {
  CEF_REQUIRE_UI_THREAD();
  if (player_browser_) {
    // Forced, so no beforeunload handler can hold the player open. The loop is not quit here; that
    // follows from OnBeforeClose.
    player_browser_->GetHost()->CloseBrowser(true);
  }
}

void ClientManager::SetIsRestarting(bool restarting) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[ClientManager] SetIsRestarting";
  restarting_ = restarting;
}

bool ClientManager::IsRestarting() {
  return restarting_;
}

void ClientManager::SetPlayerSettingsBrowser(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  // While this field is set, RaiseWindow does not bring the player forward and the paint
  // watchdog's condition is false.
  settings_browser_ = browser;
}

void ClientManager::executeScript(CefRefPtr<CefBrowser> browser, const std::string& script) {
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (frame) {
    frame->ExecuteJavaScript(script, CefString(), 0);
  }
}

bool ClientManager::ClosePlayerSettings() {
  CEF_REQUIRE_UI_THREAD();
  if (!settings_browser_) {
    return false;
  }
  LOG(INFO) << "[ClientManager] ClosePlayerSettings";
  // The flag is set in the same script as the close, so the page already sees it false when
  // window.close() runs.
  executeScript(settings_browser_, "sendCancelMessage = false; window.close();");
  executeScript(player_browser_, "isPlayerSettingsOpen = false;");
  // Forgotten at once, without waiting for the dialog to close: a second call returns false,
  // raising may resume, and the later OnBeforeClose finds no match in this field.
  settings_browser_ = nullptr;
  return true;
}

void ClientManager::OpenPlayerSettings() {
  CEF_REQUIRE_UI_THREAD();
  if (!player_browser_) {
    return;
  }
  // The try block turns a missing or failing page function into a console error, for instance when
  // the page has not finished loading.
  std::string script = "try {";
  script += Settings::getBool("managed") ? "openPlayerSettingsRemoteDialog();"
                                         : "openPlayerSettingsLocalDialog();";
  script += "} catch (e) {   console.error('Error on openPlayerSettingsDialog()' + e);}";
  LOG(INFO) << "Executing " << script;
  executeScript(player_browser_, script);
}

void ClientManager::OpenServerSettings() {
  CEF_REQUIRE_UI_THREAD();
  if (!player_browser_) {
    return;
  }
  const std::string script =
      "try {   openServerSettingsDialog();} catch (e) {   console.error('Error on "
      "openServerSettingsDialog()' + e);}";
  LOG(INFO) << "Executing " << script;
  executeScript(player_browser_, script);
}

// The caller passes its own field by reference, so each diagnostic page has at most one window.
// OnBeforeClose empties the field, after which the next call creates a new window.
void ClientManager::openDiagnosticWindow(const char* logText,
                                         const char* url,
                                         CefRefPtr<CefBrowser>& field) {
  LOG(INFO) << logText;
  if (field) {
    if (CefRefPtr<CefWindow> window = windowOf(field)) {
      window->BringToTop();
    }
    return;
  }
  field = BrowserUtil::CreateBrowser(new SignagePlayerClient(url), url);
}

void ClientManager::OpenGPUInfo() {
  CEF_REQUIRE_UI_THREAD();
  openDiagnosticWindow("[ClientManager] OpenGPUInfo", kGpuInfoUrl, gpu_browser_);
}

void ClientManager::OpenMediaInternals() {
  CEF_REQUIRE_UI_THREAD();
  openDiagnosticWindow("[ClientManager] OpenMediaInternals", kMediaInternalsUrl, media_browser_);
}

void ClientManager::OpenVersion() {
  CEF_REQUIRE_UI_THREAD();
  openDiagnosticWindow("[ClientManager] OpenVersion", kVersionInfoUrl, version_browser_);
}

void ClientManager::HidePlayerWindow() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[ClientManager] HidePlayerWindow";
  // Set even without a window, since RaiseWindow and the watchdog's condition both read the flag;
  // otherwise the next timer round would bring the hidden player back.
  player_hidden_ = true;
  if (CefRefPtr<CefWindow> window = windowOf(player_browser_)) {
    window->Hide();
  }
}

void ClientManager::ShowPlayerWindow() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[ClientManager] ShowPlayerWindow";
  player_hidden_ = false;
  // The last painted frame may date from before the window was hidden, so the watchdog gets fresh
  // grace before the window is shown.
  paint_watchdog_.extendGrace(PaintWatchdog::nowMs());
  if (CefRefPtr<CefWindow> window = windowOf(player_browser_)) {
    window->Show();
  }
}

// Cuts the first entry at a comma or semicolon, then at a hyphen or underscore: "de-DE,de;q=0.9"
// becomes "de-DE", then "de". A longer tag is cut to two letters, "fil" to "fi", and an empty
// value gives "en".
std::string ClientManager::languageOfAcceptLanguages(const std::string& acceptLanguages) {
  std::string tag = acceptLanguages.substr(0, acceptLanguages.find_first_of(",;"));
  tag = tag.substr(0, tag.find_first_of("-_"));
  tag = ascii::toLower(tag);
  return tag.size() < 2 ? "en" : tag.substr(0, 2);
}

std::string ClientManager::GetUiLanguage() {
  CEF_REQUIRE_UI_THREAD();
  if (!player_browser_) {
    return std::string();
  }
  CefRefPtr<CefRequestContext> context = player_browser_->GetHost()->GetRequestContext();
  CefRefPtr<CefValue> value = context ? context->GetPreference("intl.accept_languages") : nullptr;
  if (!value || value->GetType() != VTYPE_STRING) {
    return std::string();
  }
  return languageOfAcceptLanguages(value->GetString().ToString());
}

void ClientManager::InjectLeftMouseClick(int x, int y) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[ClientManager] InjectLeftMouseClick " << x << y;
  if (!player_browser_) {
    return;
  }
  CefRefPtr<CefListValue> point = CefListValue::Create();
  point->SetInt(0, x);
  point->SetInt(1, y);
  // The tap takes two routes: a message to the renderer process with the point as a list, and a
  // script call in the page, registerTap(10,20) for x 10 and y 20.
  BrowserRendererIpcHelper::sendMessageToRenderer(messages::kClick, point, player_browser_);
  executeScript(player_browser_,
                "try {   registerTap(" + std::to_string(x) + "," + std::to_string(y) +
                    ");} catch (e) { console.error('Error on registerTap()' + e); }");
}

void ClientManager::RaiseWindow() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[ClientManager] RaiseWindow";
  // Returning here posts nothing, so the repeating timer ends with the player; CreatePlayer starts
  // it anew.
  if (!player_browser_) {
    LOG(WARNING) << "[ClientManager] no need to raise, player has left";
    return;
  }
  // Only the raising depends on this condition. The timer below goes on either way, so raising
  // resumes by itself once the dialog closes or the player is paired.
  const bool wanted = !settings_browser_ && !player_hidden_ &&
                      !Settings::getString("token").empty() && !BrowserApp::IsDeveloperMode();
  if (wanted) {
    if (CefRefPtr<CefWindow> window = windowOf(player_browser_)) {
      window->Activate();
      window->BringToTop();
      // The task holds its own window reference, so the window object outlives the wait even if
      // the player's field is emptied meanwhile.
      if (!CefPostDelayedTask(
              TID_UI, [window] { window->BringToTop(); }, 1000)) {
        LOG(ERROR) << "[ClientManager] failed to post BringToTop to UI thread";
      }
    }
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  // The gap, one second in nanoseconds, is measured from the last call that passed this test.
  // Calls at 0, 0.6 and 1.2 s all may raise the window, but only the first and third renew the
  // timer.
  if (now - last_raise_ns_ <= 1000000000) {
    return;
  }
  // A new number outdates the tasks posted earlier, so a single chain of timers survives. With
  // calls at 0 and 5 s, the task due at 15 s finds a newer number and does nothing, and the one
  // due at 20 s runs.
  const int64_t generation = ++raise_generation_;
  last_raise_ns_ = now;
  if (!CefPostDelayedTask(
          TID_UI,
          [this, generation] {
            if (raise_generation_ == generation) {
              RaiseWindow();
            }
          },
          15000)) {
    LOG(ERROR) << "[ClientManager] failed to post delayed task on RaiseWindow";
  }
}

void ClientManager::OnPlayerPainted(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (sameBrowser(player_browser_, browser)) {
    paint_watchdog_.onPlayerPainted(PaintWatchdog::nowMs());
  }
}

void ClientManager::SetPaintingExpected(CefRefPtr<CefBrowser> browser, bool visible) {
  CEF_REQUIRE_UI_THREAD();
  if (sameBrowser(player_browser_, browser)) {
    paint_watchdog_.setPaintingExpected(visible, PaintWatchdog::nowMs());
  }
}

void ClientManager::ResetPaintWatchdog(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (sameBrowser(player_browser_, browser)) {
    paint_watchdog_.reset(PaintWatchdog::nowMs());
  }
}

bool ClientManager::UnlockContextMenu() {
  return context_menu_->unlock();
}

std::string ClientManager::GetMenuLabel(const std::string& language, int id) {
  return menuLabel(language, id);
}

void ClientManager::BuildContextMenu() {
  CEF_REQUIRE_UI_THREAD();
  // The menu is rebuilt before each showing, so the old items must go first or they would pile up.
  context_menu_->clear();
  // Empty when there is no player or no string preference; the labels then fall back to English.
  const std::string lang = GetUiLanguage();
  const bool paired = !Settings::getString("token").empty();
  const std::string detachedValue = Settings::getString("player-detached");
  const bool detached = detachedValue == "player" || detachedValue == "server";
  // Pairing alone is not enough: a detached player gets the same reduced menu as an unpaired one.
  const bool full = paired && !detached;
  const bool dev = BrowserApp::IsDeveloperMode();
  // The label is fixed now, but the action runs after this method has returned, so actions capture
  // this object and no local variables.
  auto add = [&](MenuItemId id, std::function<void()> action) {
    context_menu_->registerAction(GetMenuLabel(lang, static_cast<int>(id)), std::move(action));
  };
  // Server settings appear only in developer mode and only when the full menu does not. An
  // unpaired player outside developer mode is left with Quit alone.
  if (!full && dev) {
    add(MenuItemId::ServerSettings, [this] { OpenServerSettings(); });
    context_menu_->addSeparator();
  }
  if (dev) {
    add(MenuItemId::GpuInfo, [this] { OpenGPUInfo(); });
    add(MenuItemId::MediaInternals, [this] { OpenMediaInternals(); });
    add(MenuItemId::VersionInfo, [this] { OpenVersion(); });
    context_menu_->addSeparator();
  }
  if (full) {
    add(MenuItemId::PlayerSettings, [this] { OpenPlayerSettings(); });
    context_menu_->addSeparator();
    add(MenuItemId::DetachPlayer, [this] {
      // Checked when the item is chosen, because the player or its frame may have gone since the
      // menu was built.
      if (player_browser_ && player_browser_->GetMainFrame()) {
        player_browser_->GetMainFrame()->ExecuteJavaScript("openDetachDialog();", "", 0);
      }
    });
    context_menu_->addSeparator();
  }
  add(MenuItemId::Quit, [this] { Quit(); });
}
