// The update worker is a plain thread rather than a task of the engine's I/O thread,
// which serves "https://player/" and "https://content/" and must not stand still for
// the whole installer run.
#include "player/renderer/install_requests.h"

#include <system_error>
#include <thread>

#include "common/logger.h"
#include "common/process.h"
#include "common/stop_reason.h"
#include "engine/cef_browser_host.h"
#include "engine/cef_task.h"
#include "engine/engine_log.h"
#include "engine/thread_check.h"
#include "platform/signal_stack.h"
#include "player/browser/client_manager.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/file_manager_renderer.h"
#include "player/services/installer_run.h"
#include "player/services/platform_update.h"

namespace {

constexpr char kUpdate[] = "update";
constexpr char kInstall[] = "install";
constexpr char kUninstall[] = "uninstall";

std::string textAt(CefRefPtr<CefListValue> args, size_t index) {
  return args->GetType(index) == VTYPE_STRING ? args->GetString(index).ToString() : "";
}

void sendReply(const std::string& name, int id, bool success, CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefListValue> reply = CefListValue::Create();
  reply->SetInt(0, id);
  reply->SetBool(1, success);
  BrowserRendererIpcHelper::sendMessageToRenderer(name, reply, browser);
}

void FinishInstallOnUI(bool success,
                       const std::string& name,
                       CefRefPtr<CefBrowser> browser,
                       int id) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[PlatformRenderer] " << name << " returned " << success;
  sendReply(name, id, success, browser);
}

void DelayedRestart(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[PlatformRenderer] requesting restart";
  ClientManager::GetInstance()->SetIsRestarting(true);
  browser->GetHost()->CloseBrowser(true);
}

void FinishUpdateOnUI(int id, bool success, CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[PlatformRenderer] update returned " << success;
  LOG(INFO) << "[PlatformRenderer] send result to renderer" << success;
  sendReply(kUpdate, id, success, browser);
  if (!success) {
    LOG(ERROR) << "[PlatformRenderer] update failed";
    return;
  }
  LOG(INFO) << "[PlatformRenderer] update success, restarting in 30s";
  StopReason::set("clean-update", getUptimeSeconds());
  if (!CefPostDelayedTask(
          TID_UI, [browser] { DelayedRestart(browser); }, InstallRequests::kRestartDelayMs)) {
    LOG(ERROR) << "[PlatformRenderer] failed to post delayed restart to UI thread";
  }
}

void UpdaterWorker(int id, const std::string& path, CefRefPtr<CefBrowser> browser) {
  LOG(INFO) << "[PlatformRenderer] calling updater";
  const bool success = Platform::update(path);
  LOG(INFO) << "[PlatformRenderer] updater finished, posting to UI";
  if (!CefPostTask(TID_UI, [id, success, browser] { FinishUpdateOnUI(id, success, browser); })) {
    LOG(ERROR) << "[PlatformRenderer] failed to post FinishUpdateOnUI to UI thread";
  }
}

// Starts `work` on a detached thread of its own; false when no thread can be made.
template <typename F>
bool startDetached(F&& work) {
  try {
    platform::startThread(std::forward<F>(work)).detach();
    return true;
  } catch (const std::system_error& e) {
    LOG(ERROR) << "[PlatformRenderer] cannot start a thread:" << e.what();
    return false;
  }
}

void postFailure(const std::string& name, CefRefPtr<CefBrowser> browser, int id) {
  if (!CefPostTask(TID_UI, [name, browser, id] { FinishInstallOnUI(false, name, browser, id); })) {
    LOG(ERROR) << "[PlatformRenderer] failed to post " << name << " failure to UI thread";
  }
}

}  // namespace

void InstallRequests::startUpdate(CefRefPtr<CefListValue> args, CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  const int id = args->GetInt(0);
  const std::string path = textAt(args, 1);
  ENGINE_LOG(INFO) << "[Client] Posting execution to IO thread";
  if (!startDetached([id, path, browser] { UpdaterWorker(id, path, browser); })) {
    LOG(ERROR) << "[PlatformRenderer] failed to start UpdaterWorker thread";
  }
}

void InstallRequests::startInstall(CefRefPtr<CefListValue> args, CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  const int id = args->GetInt(0);
  const std::string path = textAt(args, 1);
  const std::string arguments = textAt(args, 2);
  const std::filesystem::path local = FileManagerRenderer::resolveLocalPath(path);
  // A program's argument ends at a NUL: what followed would be lost.
  if (local.empty() || arguments.find('\0') != std::string::npos) {
    LOG(WARNING) << "[PlatformRenderer] install path refused:" << path;
    postFailure(kInstall, browser, id);
    return;
  }
  LOG(INFO) << "[PlatformRenderer] install path=" << local.string() << " args=" << arguments;
  std::vector<std::string> argv = {local.string()};
  for (auto& a : InstallerRun::splitArguments(arguments)) {
    argv.push_back(std::move(a));
  }
  if (!startDetached([argv, local, browser, id] {
        InstallWorker(kInstall, argv, local, browser, id, kInstallTimeoutMs);
      })) {
    postFailure(kInstall, browser, id);
  }
}

void InstallRequests::startUninstall(CefRefPtr<CefListValue> args, CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  const int id = args->GetInt(0);
  const std::string command = textAt(args, 1);
  const std::string arguments = textAt(args, 2);
  LOG(INFO) << "[PlatformRenderer] uninstall string=" << command << " args=" << arguments;
  // An empty command would split into the running program's own path.
  std::vector<std::string> argv;
  if (!command.empty() && FileManagerRenderer::isWholeName(command) &&
      arguments.find('\0') == std::string::npos) {
    argv = Process::splitCommandLine(command);
  }
  if (argv.empty() || argv[0].empty()) {
    LOG(ERROR) << "[PlatformRenderer] uninstall: failed to parse uninstall string";
    postFailure(kUninstall, browser, id);
    return;
  }
  for (auto& a : InstallerRun::splitArguments(arguments)) {
    argv.push_back(std::move(a));
  }
  if (!startDetached([argv, browser, id] {
        InstallWorker(kUninstall, argv, {}, browser, id, kInstallTimeoutMs);
      })) {
    postFailure(kUninstall, browser, id);
  }
}

void InstallRequests::InstallWorker(const std::string& name,
                                    std::vector<std::string> argv,
                                    const std::filesystem::path& installer,
                                    CefRefPtr<CefBrowser> browser,
                                    int id,
                                    int timeoutMs) {
  LOG(INFO) << "[PlatformRenderer] InstallWorker thread started for " << name << ", cmd=" << argv[0]
            << ", timeout=" << timeoutMs << "ms";
  bool ok = false;
  // The copy and its folder go when the thread ends, after the reply is on its way.
  InstallerRun copy;
  if (installer.empty() || copy.prepare(installer)) {
    if (!installer.empty()) {
      argv[0] = copy.program().string();
    }
    ok = InstallerRun::run(argv, timeoutMs, name);
  }
  LOG(INFO) << "[PlatformRenderer] " << name << " processExec returned, ok=" << ok;
  LOG(INFO) << "[PlatformRenderer] Posting callback to UI thread, callbackId=" << id
            << ", result=" << ok;
  if (!CefPostTask(TID_UI, [ok, name, browser, id] { FinishInstallOnUI(ok, name, browser, id); })) {
    LOG(ERROR) << "[PlatformRenderer] failed to post FinishInstallOnUI to UI thread";
  }
  LOG(INFO) << "[PlatformRenderer] InstallWorker thread ending for " << name;
}
