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

#include "engine/browser/cef_client.h"
#include "engine/browser/cef_resource_manager.h"
#include "engine/cef_rect.h"
#include "player/browser/load_handler.h"

class SignagePlayerClient : public CefClient,
                            public CefContextMenuHandler,
                            public CefLifeSpanHandler,
                            public CefRequestHandler,
                            public CefResourceRequestHandler,
                            public CefDisplayHandler,
                            public CefPermissionHandler,
                            public CefKeyboardHandler {
 public:
  // A client for a browser that will show `url`. Starts the provider set-up on TID_IO.
  explicit SignagePlayerClient(const std::string& url);
  ~SignagePlayerClient() override;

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
  CefRefPtr<LoadHandler> loadHandler() { return load_handler_; }

  // CefClient methods:
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefPermissionHandler> GetPermissionHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return load_handler_; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  // The browser-side dispatcher: drops messages of browsers that are not the player and
  // answers every message as handled. On TID_UI.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefContextMenuHandler methods:
  // Empties the model: the engine shows no menu of its own.
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;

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
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool isNavigation,
      bool isDownload,
      const CefString& requestInitiator,
      bool& disableDefaultHandling) override {
    return this;
  }
  // Logs the failure; the request is not continued.
  bool OnCertificateError(CefRefPtr<CefBrowser> browser,
                          cef_errorcode_t certError,
                          const CefString& requestUrl,
                          CefRefPtr<CefSSLInfo> sslInfo,
                          CefRefPtr<CefCallback> callback) override;
  // The player page's web process died: "render-crash", restart flag, forced close.
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;

  // CefResourceRequestHandler methods (TID_IO): the resource manager's answers.
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                          CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request,
                                          CefRefPtr<CefCallback> callback) override;
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override;

  // CefDisplayHandler methods:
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
  // Records "render-crash", sets the restart flag and force-closes `browser`.
  void restartPlayer(CefRefPtr<CefBrowser> browser);

  CefRefPtr<CefResourceManager> resource_manager_;
  std::string url_;
  CefRefPtr<LoadHandler> load_handler_;
  bool isPlayer = false;

  IMPLEMENT_REFCOUNTING(SignagePlayerClient);
};
