// SignagePlayerClient: the browser client of the player browser and of the diagnostic
// windows. It serves the internal origins through its resource manager, suppresses
// popups and the engine's context menu, registers the player window, forwards life-span
// events to the client manager, logs the page's console (ending a test run when the
// suite reports completion), grants media access, restarts the player when its web
// process dies, and dispatches the player page's process messages.
//
// Threads: life-span, display, keyboard, permission, context-menu, load and message
// callbacks on TID_UI; OnBeforeResourceLoad, GetResourceHandler and the provider set-up
// on TID_IO. `isPlayer` is touched on TID_UI only.
#pragma once

#include <string>

#include "engine/cef_rect.h"
#include "player/browser/player_client_base.h"

class SignagePlayerClient : public PlayerClientBase, public CefKeyboardHandler {
 public:
  // A client for a browser that will show `url`. Starts the provider set-up on TID_IO.
  explicit SignagePlayerClient(const std::string& url);

  // Adds the providers of the internal origins to `manager`. Any thread: off TID_IO it
  // posts itself there.
  static void SetupResourceManager(CefRefPtr<CefResourceManager> manager);

  // The test-exit-code value for a completion line of the test suite: "0" when it holds
  // "\"failed\":0", else "1".
  static std::string testExitCode(const std::string& message);

  // The settings dialog's 520 x 640 rectangle centred on `base`, kept on `desktop`.
  static CefRect dialogRect(const CefRect& base, const CefRect& desktop);

  // True once OnAfterCreated saw a player URL.
  bool isPlayerClient() const { return isPlayer; }

  // CefClient methods:
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  // The browser-side dispatcher: drops messages of browsers that are not the player and
  // answers every message as handled. On TID_UI.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefLifeSpanHandler methods:
  // Opens the settings dialog for "https://player/playersettings.html"; cancels every
  // popup.
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser,
                     CefRefPtr<CefFrame> frame,
                     const CefString& targetUrl,
                     const CefString& targetFrameName,
                     bool userGesture,
                     CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings) override;
  // Hands the view to the native-frame manager and, for the player, the window to the
  // window manager.
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefRequestHandler methods:
  // The player page's web process died: "render-crash", restart flag, forced close.
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;

  // CefDisplayHandler methods:
  // The console line; a completion line of the test suite in test mode also stores its
  // exit code and closes every browser.
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                        cef_log_severity_t level,
                        const CefString& message,
                        const CefString& source,
                        int line) override;

  // CefPermissionHandler methods:
  // Grants exactly what was asked.
  bool OnRequestMediaAccessPermission(CefRefPtr<CefBrowser> browser,
                                      CefRefPtr<CefFrame> frame,
                                      const CefString& requestingOrigin,
                                      uint32_t requestedPermissions,
                                      CefRefPtr<CefMediaAccessCallback> callback) override;

  // CefKeyboardHandler methods:
  // Never consumes the event.
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                     const CefKeyEvent& event,
                     CefEventHandle osEvent,
                     bool* isKeyboardShortcut) override;

 private:
  // "startDownload": a download of the item in argument 0 reporting to `frame`.
  void startDownload(CefRefPtr<CefBrowser> browser,
                     CefRefPtr<CefFrame> frame,
                     CefRefPtr<CefListValue> arguments);
  // Records "render-crash", sets the restart flag and force-closes `browser`.
  void restartPlayer(CefRefPtr<CefBrowser> browser);

  bool isPlayer = false;

  IMPLEMENT_REFCOUNTING(SignagePlayerClient);
};
