// The settings dialog's client: a reduced sibling of the player client with the embedded
// files as its only provider and a web-process death that closes the dialog alone.
#include "player/browser/dialog_client.h"

#include "common/logger.h"
#include "common/path.h"
#include "common/stop_reason.h"
#include "common/url_constants.h"
#include "engine/cef_task.h"
#include "player/browser/client_manager.h"
#include "player/browser/embedded_resource_provider.h"
#include "player/renderer/platform_renderer.h"

namespace {

LogLevel logLevelOf(cef_log_severity_t severity) {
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

}  // namespace

DialogClient::DialogClient(const std::string& url)
    : resource_manager_(new CefResourceManager()), url_(url), load_handler_(new LoadHandler()) {
  LOG(INFO) << "[DialogClient] ctor" << url;
  SetupResourceManager(resource_manager_);
}

DialogClient::~DialogClient() {
  LOG(INFO) << "[DialogClient] dtor";
  load_handler_ = nullptr;
  url_.clear();
  resource_manager_ = nullptr;
}

void DialogClient::SetupResourceManager(CefRefPtr<CefResourceManager> manager) {
  if (!CefCurrentlyOn(TID_IO)) {
    if (!CefPostTask(TID_IO, [manager] { SetupResourceManager(manager); })) {
      LOG(ERROR) << "[ClientImpl] failed to post task on SetupResourceManager";
    }
    return;
  }
  std::filesystem::path html = Path::getHtmlFolderPath();
  LOG(INFO) << "[DialogClient] Loading player files from: " << html.string();
  manager->AddProvider(new EmbeddedResourceProvider(kPlayerOrigin, html), 0, std::string());
}

bool DialogClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                            CefRefPtr<CefFrame> frame,
                                            CefProcessId sourceProcess,
                                            CefRefPtr<CefProcessMessage> message) {
  if (PlatformRenderer::browserProcessMessageFromRenderer(browser, message))
    return true;
  LOG(ERROR) << "[ClientImpl] Unknown browser message" << message->GetName();
  return true;
}

void DialogClient::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                                       CefRefPtr<CefFrame> frame,
                                       CefRefPtr<CefContextMenuParams> params,
                                       CefRefPtr<CefMenuModel> model) {
  model->Clear();
}

bool DialogClient::DoClose(CefRefPtr<CefBrowser> browser) {
  LOG(INFO) << "[DialogClient] DoClose";
  ClientManager::GetInstance()->DoClose(browser);
  LOG(INFO) << "[DialogClient] DoClose done";
  return false;
}

void DialogClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  LOG(INFO) << "[DialogClient] OnBeforeClose";
  ClientManager::GetInstance()->OnBeforeClose(browser);
}

bool DialogClient::OnCertificateError(CefRefPtr<CefBrowser> browser,
                                      cef_errorcode_t certError,
                                      const CefString& requestUrl,
                                      CefRefPtr<CefSSLInfo> sslInfo,
                                      CefRefPtr<CefCallback> callback) {
  LOG(ERROR) << "[DialogClient] onCertificateError" << requestUrl;
  return false;
}

void DialogClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                             TerminationStatus status) {
  LOG(WARNING) << "[DialogClient] Render process died, let's restart";
  StopReason::set("render-crash", getUptimeSeconds());
  ClientManager::GetInstance()->SetIsRestarting(true);
  // Closed from a task: the engine must not destroy the view while it reports the
  // death, or a timer of the gone view fires later.
  if (!CefPostTask(TID_UI, [browser] { browser->GetHost()->CloseBrowser(true); })) {
    browser->GetHost()->CloseBrowser(true);
  }
}

cef_return_value_t DialogClient::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                      CefRefPtr<CefFrame> frame,
                                                      CefRefPtr<CefRequest> request,
                                                      CefRefPtr<CefCallback> callback) {
  return resource_manager_->OnBeforeResourceLoad(browser, frame, request, callback);
}

CefRefPtr<CefResourceHandler> DialogClient::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                               CefRefPtr<CefFrame> frame,
                                                               CefRefPtr<CefRequest> request) {
  return resource_manager_->GetResourceHandler(browser, frame, request);
}

bool DialogClient::OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                                    cef_log_severity_t level,
                                    const CefString& message,
                                    const CefString& source,
                                    int line) {
  LogRecord(logLevelOf(level)) << "[Console]" << message;
  return false;
}
