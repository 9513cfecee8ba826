// DialogClient: the browser client of the player-settings dialog. It serves only the
// embedded files of "https://player/", forwards life-span events to the client manager,
// logs the console, drops the page's process messages and, when its web process dies,
// records "render-crash", sets the restart flag and closes only its own browser.
//
// Threads: life-span, display, context-menu, load and message callbacks on TID_UI;
// OnBeforeResourceLoad, GetResourceHandler and the provider set-up on TID_IO.
#pragma once

#include <string>

#include "engine/browser/cef_client.h"
#include "engine/browser/cef_resource_manager.h"
#include "player/browser/load_handler.h"

class DialogClient : public CefClient,
                     public CefContextMenuHandler,
                     public CefLifeSpanHandler,
                     public CefRequestHandler,
                     public CefResourceRequestHandler,
                     public CefDisplayHandler,
                     public CefPermissionHandler {
 public:
  // A client for the dialog that will show `url`. Starts the provider set-up on TID_IO.
  explicit DialogClient(const std::string& url);
  ~DialogClient() override;

  // Adds the embedded files of "https://player/" to `manager`. Any thread: off TID_IO it
  // posts itself there.
  static void SetupResourceManager(CefRefPtr<CefResourceManager> manager);

  // CefClient methods:
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefPermissionHandler> GetPermissionHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return load_handler_; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  // The dialog's messages: the platform functions' ones are handled as for the player
  // page, every other one is logged as unknown and dropped. On TID_UI.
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
  // The dialog's web process died: "render-crash", restart flag, forced close of the
  // dialog only.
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

 private:
  CefRefPtr<CefResourceManager> resource_manager_;
  std::string url_;
  CefRefPtr<LoadHandler> load_handler_;

  IMPLEMENT_REFCOUNTING(DialogClient);
};
