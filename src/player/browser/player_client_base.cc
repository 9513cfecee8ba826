// The shared part of the player's browser clients.
#include "player/browser/player_client_base.h"

#include "engine/cef_task.h"
#include "engine/thread_check.h"

// Gives the browser clients a common core that forwards resource requests to one
// CefResourceManager, sends console lines to the logger at a mapped level and empties the context
// menu. The constructor hands the manager to the client's set-up function, which can use
// onIoThread to move itself to TID_IO. After that the two resource callbacks consult the manager
// on TID_IO, while the menu, certificate and console callbacks run on TID_UI.
LogLevel PlayerClientBase::logLevelOf(cef_log_severity_t severity) {
  switch (severity) {
    case LOGSEVERITY_INFO:
      return LogLevel::INFO;
    case LOGSEVERITY_WARNING:
      return LogLevel::WARNING;
    case LOGSEVERITY_ERROR:
    case LOGSEVERITY_FATAL:
      return LogLevel::ERROR;
    default:
      return LogLevel::VERBOSE;
  }
}

PlayerClientBase::PlayerClientBase(const std::string& tag,
                                   const std::string& url,
                                   ResourceSetup setup)
    : tag_(tag),
      resource_manager_(new CefResourceManager()),
      url_(url),
      load_handler_(new LoadHandler()) {
  LOG(INFO) << tag_ + " ctor" << url;
  // The set-up function gets the manager and not this client, so work it posts does not depend on
  // the client staying alive.
  setup(resource_manager_);
}

PlayerClientBase::~PlayerClientBase() {
  LOG(INFO) << tag_ + " dtor";
  load_handler_ = nullptr;
  url_.clear();
  // Drops this client's reference only; a set-up task still queued holds its own.
  resource_manager_ = nullptr;
}

// Meant as the first step of a set-up function, which goes on only when the result is true. Called
// on TID_UI, it posts the same function and returns false; the second run is on TID_IO, gets true
// and can add the providers.
bool PlayerClientBase::onIoThread(ResourceSetup setup,
                                  CefRefPtr<CefResourceManager> manager,
                                  const std::string& tag) {
  if (CefCurrentlyOn(TID_IO))
    return true;
  if (!CefPostTask(TID_IO, [setup, manager] { setup(manager); }))
    LOG(ERROR) << tag + " failed to post task on SetupResourceManager";
  return false;
}

void PlayerClientBase::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                                           CefRefPtr<CefFrame> frame,
                                           CefRefPtr<CefContextMenuParams> params,
                                           CefRefPtr<CefMenuModel> model) {
  CEF_REQUIRE_UI_THREAD();
  model->Clear();
}

bool PlayerClientBase::OnCertificateError(CefRefPtr<CefBrowser> browser,
                                          cef_errorcode_t certError,
                                          const CefString& requestUrl,
                                          CefRefPtr<CefSSLInfo> sslInfo,
                                          CefRefPtr<CefCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  LOG(ERROR) << tag_ + " onCertificateError" << requestUrl;
  // False cancels the request at once; true would oblige the client to answer through the
  // callback.
  return false;
}

cef_return_value_t PlayerClientBase::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                          CefRefPtr<CefFrame> frame,
                                                          CefRefPtr<CefRequest> request,
                                                          CefRefPtr<CefCallback> callback) {
  CEF_REQUIRE_IO_THREAD();
  return resource_manager_->OnBeforeResourceLoad(browser, frame, request, callback);
}

CefRefPtr<CefResourceHandler> PlayerClientBase::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                   CefRefPtr<CefFrame> frame,
                                                                   CefRefPtr<CefRequest> request) {
  CEF_REQUIRE_IO_THREAD();
  // The manager hands out here the handler it settled on in OnBeforeResourceLoad for the same
  // request, so both callbacks have to reach the same manager.
  return resource_manager_->GetResourceHandler(browser, frame, request);
}

bool PlayerClientBase::OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                                        cef_log_severity_t level,
                                        const CefString& message,
                                        const CefString& source,
                                        int line) {
  CEF_REQUIRE_UI_THREAD();
  LogRecord(logLevelOf(level)) << "[Console]" << message;
  // False lets the engine output the message to its own console as well.
  return false;
}
