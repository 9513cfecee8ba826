// PlayerClientBase: what the player's browser clients (SignagePlayerClient, DialogClient)
// have in common: the handler set they implement themselves, a resource manager with the
// providers a client sets up, a load handler of its own, the engine's context menu
// suppressed, certificate errors logged and refused, and the page's console in the log.
// A client derives from it, adds its own handlers and counts its references itself.
//
// Threads: context-menu, certificate, console and message callbacks on TID_UI;
// OnBeforeResourceLoad, GetResourceHandler and the provider set-up on TID_IO.
#pragma once

#include <string>

#include "common/logger.h"
#include "engine/browser/cef_client.h"
#include "engine/browser/cef_resource_manager.h"
#include "engine/cef_log_severity.h"
#include "player/browser/load_handler.h"

class PlayerClientBase : public CefClient,
                         public CefContextMenuHandler,
                         public CefLifeSpanHandler,
                         public CefRequestHandler,
                         public CefResourceRequestHandler,
                         public CefDisplayHandler,
                         public CefPermissionHandler {
 public:
  // Adds a client's providers to a resource manager; runs on TID_IO.
  using ResourceSetup = void (*)(CefRefPtr<CefResourceManager> manager);

  // The logger's level for a console message of `severity`: INFO, WARNING, ERROR (also
  // for FATAL), VERBOSE for every other severity. Any thread.
  static LogLevel logLevelOf(cef_log_severity_t severity);

  CefRefPtr<LoadHandler> loadHandler() { return load_handler_; }

  // CefClient methods:
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefPermissionHandler> GetPermissionHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return load_handler_; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  // CefContextMenuHandler methods:
  // Empties the model: the engine shows no menu of its own.
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;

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
  // Logs "onCertificateError" with the client's tag and the URL; the request is not
  // continued.
  bool OnCertificateError(CefRefPtr<CefBrowser> browser,
                          cef_errorcode_t certError,
                          const CefString& requestUrl,
                          CefRefPtr<CefSSLInfo> sslInfo,
                          CefRefPtr<CefCallback> callback) override;

  // CefResourceRequestHandler methods (TID_IO): the resource manager's answers.
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                          CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request,
                                          CefRefPtr<CefCallback> callback) override;
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override;

  // CefDisplayHandler methods:
  // Logs "[Console]" and the message at the level of logLevelOf; false.
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                        cef_log_severity_t level,
                        const CefString& message,
                        const CefString& source,
                        int line) override;

 protected:
  // A client tagged `tag` (as "[SignagePlayerClient]") for a browser that will show
  // `url`: logs "ctor" with the url, creates the resource manager and the load handler,
  // and starts `setup` on the manager.
  PlayerClientBase(const std::string& tag, const std::string& url, ResourceSetup setup);
  // Logs "dtor" and releases the members.
  ~PlayerClientBase() override;

  // The thread rule of a provider set-up: true on TID_IO. Elsewhere it posts `setup`
  // with `manager` to TID_IO and returns false; a failed post logs ERROR `tag` and
  // "failed to post task on SetupResourceManager".
  static bool onIoThread(ResourceSetup setup,
                         CefRefPtr<CefResourceManager> manager,
                         const std::string& tag);

  const std::string& url() const { return url_; }

 private:
  std::string tag_;
  CefRefPtr<CefResourceManager> resource_manager_;
  std::string url_;
  CefRefPtr<LoadHandler> load_handler_;
};
