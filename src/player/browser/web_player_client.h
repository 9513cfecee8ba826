// WebPlayerClient: the client of one native frame's browser. It applies the frame's
// options (allowed URLs, User-Agent, zoom, onload script, certificate tolerance, camera
// and microphone), reports main-frame loads to the frame manager, injects the console
// prefix and the window.parent replacement into every main-frame document, serves the
// content origin from the campaigns folder, replays the frame's keys into the other
// frames and forwards the frame's messages to the player page.
//
// Threads: OnBeforeResourceLoad, GetResourceHandler and the provider set-up on TID_IO;
// every other callback on TID_UI. The record's options are read under its lock.
#pragma once

#include <memory>
#include <string>

#include "engine/browser/cef_client.h"
#include "engine/browser/cef_resource_manager.h"
#include "player/browser/web_player.h"
#include "player/browser/web_player_load_handler.h"

class WebPlayerClient : public CefClient,
                        public CefDisplayHandler,
                        public CefLifeSpanHandler,
                        public CefResourceRequestHandler,
                        public CefLoadHandler,
                        public CefRequestHandler,
                        public CefPermissionHandler,
                        public CefFrameHandler,
                        public CefFocusHandler,
                        public CefKeyboardHandler {
 public:
  // The client of `record`'s frame, reporting loads to `loadHandler` (which outlives it).
  // Starts the provider set-up on TID_IO.
  WebPlayerClient(std::shared_ptr<WebPlayer> record, WebPlayerLoadHandler* loadHandler);

  // Adds the content provider to `manager`; off TID_IO it posts itself there.
  static void SetupResourceManager(CefRefPtr<CefResourceManager> manager);

  // Whether the options allow `url` (no "allowed": all; a list: a URL holding one of its
  // non-empty patterns; anything else: none). Any thread.
  bool isUrlAllowed(const std::string& url);
  // The User-Agent rewrites of "mode": "mobile" and "desktop". Pure.
  static std::string mobileUserAgent(const std::string& agent);
  static std::string desktopUserAgent(const std::string& agent);
  // The two scripts put into every main-frame document of the frame `uuid`.
  static std::string consolePrefixScript(const std::string& uuid);
  static std::string parentOverrideScript(const std::string& uuid);

  // CefClient methods:
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
  CefRefPtr<CefFrameHandler> GetFrameHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefPermissionHandler> GetPermissionHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  // Forwards a "sendToParent" of this frame's uuid to the player page; others are logged.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefDisplayHandler methods:
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                        cef_log_severity_t level,
                        const CefString& message,
                        const CefString& source,
                        int line) override;

  // CefLifeSpanHandler methods:
  // Installs the two main-frame scripts.
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  // Lets go of the record's hold on this client.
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
  bool OnCertificateError(CefRefPtr<CefBrowser> browser,
                          cef_errorcode_t certError,
                          const CefString& requestUrl,
                          CefRefPtr<CefSSLInfo> sslInfo,
                          CefRefPtr<CefCallback> callback) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;

  // CefResourceRequestHandler methods (TID_IO):
  // The "allowed" filter and the User-Agent of the options, then the resource manager.
  cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                          CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefRequest> request,
                                          CefRefPtr<CefCallback> callback) override;
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override;

  // CefLoadHandler methods (main frame only):
  void OnLoadStart(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   cef_transition_type_t transitionType) override;
  // Reports the end, then applies "scale" and runs "onload".
  void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   cef_errorcode_t errorCode,
                   const CefString& errorText,
                   const CefString& failedUrl) override;

  // CefPermissionHandler methods:
  // Grants the requested device capture that "camera" and "microphone" allow.
  bool OnRequestMediaAccessPermission(CefRefPtr<CefBrowser> browser,
                                      CefRefPtr<CefFrame> frame,
                                      const CefString& requestingOrigin,
                                      uint32_t requestedPermissions,
                                      CefRefPtr<CefMediaAccessCallback> callback) override;

  // CefFrameHandler methods:
  void OnMainFrameChanged(CefRefPtr<CefBrowser> browser,
                          CefRefPtr<CefFrame> oldFrame,
                          CefRefPtr<CefFrame> newFrame) override;

  // CefFocusHandler methods:
  void OnGotFocus(CefRefPtr<CefBrowser> browser) override;

  // CefKeyboardHandler methods:
  // Replays the key into the other frames; never consumes it.
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                     const CefKeyEvent& event,
                     CefEventHandle osEvent,
                     bool* isKeyboardShortcut) override;

 private:
  ~WebPlayerClient() override;

  CefRefPtr<CefResourceManager> resource_manager_;
  std::shared_ptr<WebPlayer> record_;
  WebPlayerLoadHandler* load_handler_;

  IMPLEMENT_REFCOUNTING(WebPlayerClient);
};
