// The browser half of the platform functions: what the platform messages of a player or
// settings-dialog page do in the browser process. One table of rows in the order in
// which names are compared; a row with an argument check answers a list of another size
// with its error line and, when the list holds an id, "requestError".
#include <signal.h>

#include "common/logger.h"
#include "common/stop_reason.h"
#include "engine/browser/gpu_process.h"
#include "engine/thread_check.h"
#include "platform/process_children.h"
#include "player/browser/browser_app.h"
#include "player/browser/client_manager.h"
#include "player/browser/window_manager.h"
#include "player/browser/window_settings.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/install_requests.h"
#include "player/renderer/message_names.h"
#include "player/renderer/platform_renderer.h"
#include "player/services/shutdown_manager.h"

namespace {

constexpr size_t kAnyCount = static_cast<size_t>(-1);

using Handle = void (*)(CefRefPtr<CefListValue> arguments, CefRefPtr<CefBrowser> browser);

// One platform message: its name, the exact number of values it must hold (kAnyCount:
// no check) with the error line and the "requestError" text of another size, and what
// it does.
struct Message {
  const char* name;
  size_t count;
  const char* countError;
  const char* badRequest;
  Handle handle;
};

void logGot(const char* name) {
  LOG(INFO) << "[PlatformRenderer] got message " << name;
}

void closeForced(CefRefPtr<CefBrowser> browser) {
  if (browser)
    browser->GetHost()->CloseBrowser(true);
}

// [id, x, y, width, height] under the request's own name.
void replyRectangle(const char* name, int id, const CefRect& rect, CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefListValue> reply = CefListValue::Create();
  reply->SetInt(0, id);
  reply->SetInt(1, rect.x);
  reply->SetInt(2, rect.y);
  reply->SetInt(3, rect.width);
  reply->SetInt(4, rect.height);
  BrowserRendererIpcHelper::sendMessageToRenderer(name, reply, browser);
}

WindowSettings settingsOf(CefRefPtr<CefListValue> arguments) {
  CefRefPtr<CefDictionaryValue> dictionary;
  if (arguments->GetSize() > 0 && arguments->GetType(0) == VTYPE_DICTIONARY)
    dictionary = arguments->GetDictionary(0);
  return WindowSettings::fromDictionary(dictionary);
}

// The test faults of the GPU process act on the process itself: loading the engine's
// crash pages would replace the signage page.
void signalGpuProcess(const char* name, int signal, const char* what) {
  const std::vector<pid_t> processes = engine::gpuProcesses();
  if (processes.empty()) {
    LOG(WARNING) << (std::string("[PlatformRenderer] ") + name + ": no GPU process runs");
    return;
  }
  for (pid_t pid : processes) {
    const int error = platform::signalProcess(pid, signal);
    if (error == 0)
      LOG(WARNING) << (std::string("[PlatformRenderer] ") + name + ": " + what + " GPU process")
                   << static_cast<int32_t>(pid);
    else
      LOG(ERROR) << (std::string("[PlatformRenderer] ") + name + ": signal to GPU process")
                 << static_cast<int32_t>(pid) << "failed: errno" << error;
  }
}

void crash(CefRefPtr<CefListValue>, CefRefPtr<CefBrowser>) {
  manager::crash();
}

void crashGpu(CefRefPtr<CefListValue>, CefRefPtr<CefBrowser> browser) {
  if (browser && browser->GetMainFrame())
    signalGpuProcess(messages::kCrashGpu, SIGKILL, "killed");
}

void hangGpu(CefRefPtr<CefListValue>, CefRefPtr<CefBrowser> browser) {
  if (browser && browser->GetMainFrame())
    signalGpuProcess(messages::kHangGpu, SIGSTOP, "stopped");
}

// The outcome of a shutdown request is not reported to the page.
void powerOff(CefRefPtr<CefListValue>, CefRefPtr<CefBrowser>) {
  manager::powerOff();
}

void reboot(CefRefPtr<CefListValue>, CefRefPtr<CefBrowser>) {
  manager::reboot();
}

void watchdog(CefRefPtr<CefListValue> arguments, CefRefPtr<CefBrowser>) {
  const std::string command = arguments->GetSize() > 0 ? arguments->GetString(0).ToString() : "";
  BrowserApp::sendToMonitor("<" + command);
}

void paintAlive(CefRefPtr<CefListValue>, CefRefPtr<CefBrowser> browser) {
  ClientManager::GetInstance()->OnPlayerPainted(browser);
}

void paintProbe(CefRefPtr<CefListValue> arguments, CefRefPtr<CefBrowser> browser) {
  ClientManager::GetInstance()->SetPaintingExpected(
      browser, arguments->GetSize() > 0 && arguments->GetBool(0));
}

void quit(CefRefPtr<CefListValue>, CefRefPtr<CefBrowser> browser) {
  closeForced(browser);
}

void restart(CefRefPtr<CefListValue>, CefRefPtr<CefBrowser> browser) {
  logGot(messages::kRestart);
  StopReason::set("clean-restart", getUptimeSeconds());
  ClientManager::GetInstance()->SetIsRestarting(true);
  closeForced(browser);
}

void hide(CefRefPtr<CefListValue>, CefRefPtr<CefBrowser>) {
  logGot(messages::kHide);
  ClientManager::GetInstance()->HidePlayerWindow();
}

void show(CefRefPtr<CefListValue>, CefRefPtr<CefBrowser>) {
  logGot(messages::kShow);
  ClientManager::GetInstance()->ShowPlayerWindow();
}

void unlock(CefRefPtr<CefListValue>, CefRefPtr<CefBrowser>) {
  logGot(messages::kUnlock);
  ClientManager::GetInstance()->UnlockContextMenu();
}

void getWindowSettings(CefRefPtr<CefListValue> arguments, CefRefPtr<CefBrowser> browser) {
  replyRectangle(messages::kGetWindowSettings, arguments->GetInt(0),
                 WindowManager::instance().getGeometry(), browser);
}

void getViewportInfo(CefRefPtr<CefListValue> arguments, CefRefPtr<CefBrowser> browser) {
  replyRectangle(messages::kGetViewportInfo, arguments->GetInt(0),
                 WindowManager::instance().getClientArea(), browser);
}

void saveWindowSettings(CefRefPtr<CefListValue> arguments, CefRefPtr<CefBrowser>) {
  logGot(messages::kSaveWindowSettings);
  ClientManager::GetInstance()->ClosePlayerSettings();
  const WindowSettings settings = settingsOf(arguments);
  WindowManager::instance().applySettings(settings, false);
  WindowManager::saveSettings(settings);
}

void applyWindowSettings(CefRefPtr<CefListValue> arguments, CefRefPtr<CefBrowser>) {
  logGot(messages::kApplyWindowSettings);
  WindowManager::instance().applySettings(settingsOf(arguments), false);
}

// In the order in which names are compared.
const Message kMessages[] = {
    {messages::kCrash, kAnyCount, nullptr, nullptr, &crash},
    {messages::kCrashGpu, kAnyCount, nullptr, nullptr, &crashGpu},
    {messages::kHangGpu, kAnyCount, nullptr, nullptr, &hangGpu},
    {messages::kPowerOff, kAnyCount, nullptr, nullptr, &powerOff},
    {messages::kReboot, kAnyCount, nullptr, nullptr, &reboot},
    {messages::kUpdate, 2, "[PlatformRenderer] update needs 2 arguments", "update-bad-request",
     &InstallRequests::startUpdate},
    {messages::kInstall, 3, "[PlatformRenderer] install needs 3 arguments", "install-bad-request",
     &InstallRequests::startInstall},
    {messages::kUninstall, 3, "[PlatformRenderer] uninstall needs 3 arguments",
     "uninstall-bad-request", &InstallRequests::startUninstall},
    {messages::kWatchdog, kAnyCount, nullptr, nullptr, &watchdog},
    {messages::kPaintAlive, kAnyCount, nullptr, nullptr, &paintAlive},
    {messages::kPaintProbe, kAnyCount, nullptr, nullptr, &paintProbe},
    {messages::kQuit, kAnyCount, nullptr, nullptr, &quit},
    {messages::kRestart, kAnyCount, nullptr, nullptr, &restart},
    {messages::kHide, kAnyCount, nullptr, nullptr, &hide},
    {messages::kShow, kAnyCount, nullptr, nullptr, &show},
    {messages::kUnlock, kAnyCount, nullptr, nullptr, &unlock},
    {messages::kGetWindowSettings, 1, "[PlatformRenderer] getWindowSettings needs 1 argument",
     "getWindowSettings-bad-request", &getWindowSettings},
    {messages::kGetViewportInfo, 1, "[PlatformRenderer] getViewPortInfo needs 1 argument",
     "getViewportInfo-bad-request", &getViewportInfo},
    {messages::kSaveWindowSettings, kAnyCount, nullptr, nullptr, &saveWindowSettings},
    {messages::kApplyWindowSettings, kAnyCount, nullptr, nullptr, &applyWindowSettings},
};

}  // namespace

bool PlatformRenderer::browserProcessMessageFromRenderer(CefRefPtr<CefProcessMessage> message,
                                                         CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  const std::string name = message->GetName().ToString();
  for (const Message& row : kMessages) {
    if (name != row.name)
      continue;
    CefRefPtr<CefListValue> arguments = message->GetArgumentList();
    if (!arguments)
      arguments = CefListValue::Create();
    if (row.count != kAnyCount && arguments->GetSize() != row.count) {
      LOG(ERROR) << row.countError;
      if (arguments->GetSize() > 0)
        sendRequestError(browser, arguments->GetInt(0), row.badRequest);
      return true;
    }
    row.handle(arguments, browser);
    return true;
  }
  return false;
}

void PlatformRenderer::sendRequestError(CefRefPtr<CefBrowser> browser,
                                        int id,
                                        const std::string& error) {
  CefRefPtr<CefListValue> values = CefListValue::Create();
  values->SetInt(0, id);
  values->SetString(1, error);
  BrowserRendererIpcHelper::sendMessageToRenderer(messages::kRequestError, values, browser);
}
