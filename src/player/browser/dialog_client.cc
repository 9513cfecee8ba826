// The settings dialog's client: a reduced sibling of the player client with the embedded
// files as its only provider and a web-process death that closes the dialog alone.
#include "player/browser/dialog_client.h"

#include "common/logger.h"
#include "common/path.h"
#include "common/stop_reason.h"
#include "common/url_constants.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"
#include "player/browser/client_manager.h"
#include "player/browser/embedded_resource_provider.h"
#include "player/renderer/platform_renderer.h"

DialogClient::DialogClient(const std::string& url)
    : PlayerClientBase("[DialogClient]", url, &DialogClient::SetupResourceManager) {}

void DialogClient::SetupResourceManager(CefRefPtr<CefResourceManager> manager) {
  if (!onIoThread(&DialogClient::SetupResourceManager, manager, "[ClientImpl]"))
    return;
  std::filesystem::path html = Path::getHtmlFolderPath();
  LOG(INFO) << "[DialogClient] Loading player files from: " << html.string();
  manager->AddProvider(new EmbeddedResourceProvider(kPlayerOrigin, html), 0, std::string());
}

bool DialogClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                            CefRefPtr<CefFrame> frame,
                                            CefProcessId sourceProcess,
                                            CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  if (PlatformRenderer::browserProcessMessageFromRenderer(message, browser))
    return true;
  LOG(ERROR) << "[ClientImpl] Unknown browser message" << message->GetName();
  return true;
}

bool DialogClient::DoClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[DialogClient] DoClose";
  ClientManager::GetInstance()->DoClose(browser);
  LOG(INFO) << "[DialogClient] DoClose done";
  return false;
}

void DialogClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[DialogClient] OnBeforeClose";
  ClientManager::GetInstance()->OnBeforeClose(browser);
}

void DialogClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                             TerminationStatus status) {
  CEF_REQUIRE_UI_THREAD();
  LOG(WARNING) << "[DialogClient] Render process died, let's restart";
  StopReason::set("render-crash", getUptimeSeconds());
  ClientManager::GetInstance()->SetIsRestarting(true);
  // Closed from a task: the engine must not destroy the view while it reports the
  // death, or a timer of the gone view fires later.
  if (!CefPostTask(TID_UI, [browser] { browser->GetHost()->CloseBrowser(true); })) {
    browser->GetHost()->CloseBrowser(true);
  }
}
