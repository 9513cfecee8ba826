// The player client: internal origins, popups, life span, console and test mode, media
// permissions, renderer deaths and the browser-side message dispatcher.
#include "player/browser/signage_player_client.h"

#include "common/logger.h"
#include "common/path.h"
#include "common/settings.h"
#include "common/stop_reason.h"
#include "common/url_constants.h"
#include "engine/browser/views/cef_browser_view.h"
#include "engine/cef_command_line.h"
#include "engine/cef_json.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"
#include "player/browser/browser_app.h"
#include "player/browser/browser_util.h"
#include "player/browser/client_manager.h"
#include "player/browser/content_resource_provider.h"
#include "player/browser/dialog_client.h"
#include "player/browser/download_registry.h"
#include "player/browser/embedded_resource_provider.h"
#include "player/browser/http_request_client.h"
#include "player/browser/ipc_download_callback.h"
#include "player/browser/media_player_manager.h"
#include "player/browser/window_manager.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/mdm_renderer.h"
#include "player/renderer/media_player_renderer.h"
#include "player/renderer/message_names.h"
#include "player/renderer/platform_renderer.h"
#include "player/renderer/tts_renderer.h"
#include "player/services/platform.h"

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The browser and host as the diagnostic lines print them.
const void* identity(CefRefPtr<CefBrowser> browser) {
  return browser.get();
}
const void* hostIdentity(CefRefPtr<CefBrowser> browser) {
  return browser ? static_cast<const void*>(browser->GetHost().get()) : nullptr;
}

}  // namespace

SignagePlayerClient::SignagePlayerClient(const std::string& url)
    : PlayerClientBase("[SignagePlayerClient]", url, &SignagePlayerClient::SetupResourceManager) {}

void SignagePlayerClient::SetupResourceManager(CefRefPtr<CefResourceManager> manager) {
  if (!onIoThread(&SignagePlayerClient::SetupResourceManager, manager, "[SignagePlayerClient]"))
    return;
  std::filesystem::path html = Path::getHtmlFolderPath();
  LOG(INFO) << "[SignagePlayerClient] Loading player files from: " << html.string();
  manager->AddProvider(new EmbeddedResourceProvider(kPlayerOrigin, html), 0, std::string());

  std::filesystem::path campaigns = Path::getCampaignsFolderPath();
  LOG(INFO) << "[SignagePlayerClient] Loading content files from: " << campaigns.string();
  manager->AddProvider(new ContentResourceProvider(kContentOrigin, campaigns), 1, std::string());

  if (CefCommandLine::GetGlobalCommandLine()->HasSwitch("test-mode")) {
    std::filesystem::path tests = Path::getExecutableFolderPath() / "tests" / "cef-api";
    LOG(INFO) << "[SignagePlayerClient] Loading test files from: " << tests.string();
    manager->AddProvider(new ContentResourceProvider(std::string(kPlayerOrigin) + "test/", tests),
                         -1, std::string());
  }
}

std::string SignagePlayerClient::testExitCode(const std::string& message) {
  return message.find("\"failed\":0") != std::string::npos ? "0" : "1";
}

bool SignagePlayerClient::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefProcessId sourceProcess,
                                                   CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  if (!isPlayer) {
    return true;
  }
  const std::string name = message->GetName().ToString();
  if (name == messages::kStartDownload) {
    startDownload(browser, frame, message->GetArgumentList());
    return true;
  }
  if (name == messages::kAbortDownload) {
    CefRefPtr<CefListValue> arguments = message->GetArgumentList();
    if (arguments && arguments->GetSize() > 0) {
      const int id = arguments->GetType(0) == VTYPE_DOUBLE
                         ? static_cast<int>(arguments->GetDouble(0))
                         : arguments->GetInt(0);
      LOG(INFO) << "[SignagePlayerClient] abortDownload " << id;
      if (CefRefPtr<HTTPRequestClient> client = DownloadRegistry::instance().find(id))
        client->abort();
    }
    return true;
  }
  if (MdmRenderer::browserProcessMessageFromRenderer(message)) {
    return true;
  }
  if (PlatformRenderer::browserProcessMessageFromRenderer(message, browser)) {
    return true;
  }
  if (MediaPlayerRenderer::browserProcessMessageFromRenderer(message, loadHandler())) {
    return true;
  }
  if (TtsRenderer::browserProcessMessageFromRenderer(message)) {
    return true;
  }
  LOG(INFO) << "[SignagePlayerClient] got message" << name;
  if (name == messages::kWindow) {
    CefRefPtr<CefListValue> arguments = message->GetArgumentList();
    if (arguments && arguments->GetSize() > 0 && arguments->GetType(0) == VTYPE_DICTIONARY) {
      WindowManager::instance().processSettingsChange(arguments->GetDictionary(0));
    }
    return true;
  }
  if (name == messages::kDiagnostics) {
    CefRefPtr<CefListValue> arguments = message->GetArgumentList();
    int requestId = arguments && arguments->GetSize() > 0 && arguments->GetType(0) == VTYPE_INT
                        ? arguments->GetInt(0)
                        : 0;
    CefRefPtr<CefListValue> lines = CefListValue::Create();
    size_t index = 0;
    for (const LogEntry& entry : Logger::snapshot()) {
      lines->SetDouble(index++, static_cast<double>(entry.time));
      lines->SetString(index++, entry.text);
    }
    CefRefPtr<CefListValue> reply = CefListValue::Create();
    reply->SetInt(0, requestId);
    reply->SetList(1, lines);
    BrowserRendererIpcHelper::sendMessageToRenderer(messages::kDiagnostics, reply,
                                                    ClientManager::GetInstance()->GetBrowser());
    return true;
  }
  LOG(ERROR) << "[SignagePlayerClient] Unknown browser message" << name;
  return true;
}

bool SignagePlayerClient::OnBeforePopup(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        const CefString& targetUrl,
                                        const CefString& targetFrameName,
                                        bool userGesture,
                                        CefRefPtr<CefClient>& client,
                                        CefBrowserSettings& settings) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
  LOG(INFO) << "[SignagePlayerClient] OnBeforePopup" << (main ? main->GetURL() : CefString())
            << targetUrl << targetFrameName;
  if (targetUrl.ToString() != kPlayerSettingsUrl) {
    return true;
  }
  LOG(INFO) << "[SignagePlayerClient] creating player settings browser";
  const DesktopGeometry desktop = Platform::getDesktopGeometry();
  CefRect base(desktop.x, desktop.y, desktop.width, desktop.height);
  CefRefPtr<CefBrowserView> openerView = browser ? CefBrowserView::GetForBrowser(browser) : nullptr;
  if (CefRefPtr<CefWindow> window = openerView ? openerView->GetWindow() : nullptr) {
    base = window->GetBounds();
  }
  const CefRect dialog =
      dialogRect(base, CefRect(desktop.x, desktop.y, desktop.width, desktop.height));
  CefRefPtr<CefBrowser> settingsBrowser = BrowserUtil::CreateDialogBrowser(
      new DialogClient(targetUrl.ToString()), openerView, targetUrl, dialog);
  ClientManager::GetInstance()->SetPlayerSettingsBrowser(settingsBrowser);
  return true;
}

CefRect SignagePlayerClient::dialogRect(const CefRect& base, const CefRect& desktop) {
  constexpr int kWidth = 520;
  constexpr int kHeight = 640;
  int x = base.x + (base.width - kWidth) / 2;
  int y = base.y + (base.height - kHeight) / 2;
  if (x + kWidth > desktop.x + desktop.width) {
    x = desktop.x + desktop.width - kWidth;
  }
  if (y + kHeight > desktop.y + desktop.height) {
    y = desktop.y + desktop.height - kHeight;
  }
  if (x < desktop.x) {
    x = desktop.x + 50;
  }
  if (y < desktop.y) {
    y = desktop.y + 50;
  }
  return CefRect(x, y, kWidth, kHeight);
}

void SignagePlayerClient::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[SignagePlayerClient] OnAfterCreated" << identity(browser) << url();
  CefRefPtr<CefBrowserView> view = CefBrowserView::GetForBrowser(browser);
  if (!view) {
    return;
  }
  if (startsWith(url(), kPlayerOrigin)) {
    // Only the player's view parents the frames: a diagnostic window that closes would
    // leave a dead parent behind.
    MediaPlayerManager::instance().setParentView(view);
    LOG(INFO) << "[SignagePlayerClient] MediaPlayerManager updated with browser view";
    isPlayer = true;
    if (CefRefPtr<CefWindow> window = view->GetWindow()) {
      WindowManager::instance().registerMainWindow(window);
    }
  }
}

bool SignagePlayerClient::DoClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[SignagePlayerClient] DoClose" << identity(browser) << hostIdentity(browser);
  ClientManager::GetInstance()->DoClose(browser);
  LOG(INFO) << "[SignagePlayerClient] DoClose done";
  return false;
}

void SignagePlayerClient::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[SignagePlayerClient] OnBeforeClose" << identity(browser) << hostIdentity(browser);
  DownloadRegistry::instance().abortAllForBrowser(browser->GetIdentifier());
  ClientManager::GetInstance()->OnBeforeClose(browser);
}

void SignagePlayerClient::startDownload(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefListValue> arguments) {
  if (!arguments || arguments->GetSize() < 2)
    return;
  const int id = arguments->GetInt(1);
  // The page context's tag travels back with every report.
  const int contextTag = arguments->GetSize() > 4 ? arguments->GetInt(4) : 0;
  CefRefPtr<IpcDownloadCallback> callback =
      new IpcDownloadCallback(id, browser, frame ? frame->GetIdentifier() : -1, contextTag);
  if (arguments->GetType(0) != VTYPE_DICTIONARY) {
    CefRefPtr<CefDictionaryValue> failure = CefDictionaryValue::Create();
    failure->SetInt("status", 0);
    failure->SetString("message", "invalid-argument-params");
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDictionary(failure);
    callback->Failure(0, CefWriteJSON(value, JSON_WRITER_DEFAULT).ToString());
    return;
  }
  CefRefPtr<HTTPRequestClient> client =
      new HTTPRequestClient(arguments->GetDictionary(0), callback, browser->GetIdentifier());
  client->fetch();
}

void SignagePlayerClient::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                                    TerminationStatus status) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefFrame> main = browser->GetMainFrame();
  if (!main) {
    LOG(WARNING)
        << "[SignagePlayerClient] Render process died, main frame unavailable — restarting";
    restartPlayer(browser);
    return;
  }
  std::string url = main->GetURL().ToString();
  if (startsWith(url, kPlayerIndexUrl)) {
    LOG(WARNING) << "[SignagePlayerClient] Main renderer process died, let's restart";
    restartPlayer(browser);
    return;
  }
  LOG(WARNING) << "[SignagePlayerClient] Sub-renderer process died for " << url << ", ignoring";
}

void SignagePlayerClient::restartPlayer(CefRefPtr<CefBrowser> browser) {
  StopReason::set("render-crash", getUptimeSeconds());
  ClientManager::GetInstance()->SetIsRestarting(true);
  // Closed from a task: the engine must not destroy the view while it reports the
  // death, or a timer of the gone view fires later.
  if (!CefPostTask(TID_UI, [browser] { browser->GetHost()->CloseBrowser(true); })) {
    browser->GetHost()->CloseBrowser(true);
  }
}

bool SignagePlayerClient::OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                                           cef_log_severity_t level,
                                           const CefString& message,
                                           const CefString& source,
                                           int line) {
  CEF_REQUIRE_UI_THREAD();
  PlayerClientBase::OnConsoleMessage(browser, level, message, source, line);
  const std::string& text = message.ToString();
  if (BrowserApp::IsTestMode() && text.find("__TEST_COMPLETE__") != std::string::npos) {
    LOG(INFO) << "[SignagePlayerClient] Test suite complete, shutting down";
    Settings::setString("test-exit-code", testExitCode(text));
    if (!CefPostTask(TID_UI, [] { ClientManager::GetInstance()->CloseAllBrowsers(); })) {
      LOG(ERROR) << "[SignagePlayerClient] failed to post CloseAllBrowsers to UI thread";
    }
  }
  return false;
}

bool SignagePlayerClient::OnRequestMediaAccessPermission(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    const CefString& requestingOrigin,
    uint32_t requestedPermissions,
    CefRefPtr<CefMediaAccessCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[SignagePlayerClient] Media access requested from " << requestingOrigin
            << " | Camera: " << ((requestedPermissions >> 1) & 1)
            << " | Mic: " << (requestedPermissions & 1);
  callback->Continue(requestedPermissions);
  return true;
}

bool SignagePlayerClient::OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                                        const CefKeyEvent& event,
                                        CefEventHandle osEvent,
                                        bool* isKeyboardShortcut) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[SignagePlayerClient] OnPreKeyEvent";
  MediaPlayerManager::instance().InjectKeyEventToAllPlayers(event, CefString());
  return false;
}
