// The player's entry point. Our executable runs only as the browser process (web
// processes are WebKit's and load the player's module), but the start-up keeps the
// process-type branches so that a "type" switch gets the subprocess treatment.
// SIGINT (Ctrl+C in the terminal of the monitor, whose process group the player shares)
// and SIGTERM (the session at log-out) quit the browser process as ">QUIT" does.
#include <glib-unix.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/command_line_readers.h"
#include "common/logger.h"
#include "common/ls_migrate.h"
#include "common/path.h"
#include "common/sentry_reporter.h"
#include "common/single_instance_lock.h"
#include "engine/browser/cef_initialize.h"
#include "platform/known_folders.h"
#include "player/browser/browser_app.h"
#include "player/browser/client_manager.h"
#include "player/browser/media_player_manager.h"
#include "player/browser/platform_services.h"
#include "player/player_startup.h"

namespace {

gboolean onQuitSignal(gpointer name) {
  LOG(INFO) << "[Main] signal received, quitting:" << static_cast<const char*>(name);
  // Before the player browser exists there is nothing to close: the loop ends instead.
  if (ClientManager::GetInstance()->GetBrowser())
    ClientManager::GetInstance()->CloseAllBrowsers();
  else
    CefQuitMessageLoop();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  CefMainArgs mainArgs(argc, argv);
  CefRefPtr<CefCommandLine> commandLine = createCommandLine();

  std::string lockName;
  if (!PlayerStartup::settleInstance(commandLine, platform::executablePath(), lockName))
    return 1;

  const ProcessType type = getProcessType(commandLine);
  if (type == ProcessType::Browser) {
    std::error_code ignored;
    std::filesystem::remove(Path::getExecutableFolderPath() / "debug.log", ignored);
    LOG(INFO) << "[Main] acquiring lock for " << lockName;
    if (!SingleInstanceLock::lock(lockName))
      return 1;
  }

  PlayerStartup::startCrashReporting(commandLine, type);

  CefRefPtr<CefApp> app;
  if (type == ProcessType::Browser)
    app = CreateBrowserApp();

  int code = CefExecuteProcess(mainArgs, app, nullptr);
  // The engine runs no subprocess inside this executable (web processes are WebKit's),
  // so a start with a "type" switch ends here instead of starting a second engine.
  if (code < 0 && type != ProcessType::Browser)
    code = 0;
  if (code >= 0) {
    app = nullptr;
    SentryReporter::close();
    return code;
  }

  // Handled in the UI loop; one that comes earlier waits there. Kept to the end, so a
  // second one cannot cut the shutdown short.
  const guint termSource = g_unix_signal_add(SIGTERM, onQuitSignal, const_cast<char*>("SIGTERM"));
  const guint intSource = g_unix_signal_add(SIGINT, onQuitSignal, const_cast<char*>("SIGINT"));

  CefSettings settings;
  settings.no_sandbox = 1;
  std::filesystem::path cacheFolder = Path::getCacheFolderPath();
  settings.cache_path = cacheFolder.string();
  settings.root_cache_path = cacheFolder.string();
  settings.log_severity =
      commandLine->HasSwitch("debug") ? LOGSEVERITY_DEFAULT : LOGSEVERITY_DISABLE;

  LSMigrate::migrate(Path::getCacheFolderPath());

  if (!CefInitialize(mainArgs, settings, app, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const std::string name = display && *display ? display : "(DISPLAY is not set)";
    LOG(ERROR) << "[Main] cannot open display " + name + ", exiting 1";
    SingleInstanceLock::release();
    // The application object is kept: its destructor records a clean quit, and the
    // monitor must see this end as the failure it is.
    app->AddRef();
    SentryReporter::close();
    g_source_remove(termSource);
    g_source_remove(intSource);
    return 1;
  }
  CefRunMessageLoop();

  MediaPlayerManager::instance().shutdown();
  CefShutdown();
  shutdownPlatformServices(ProcessType::Browser);
  SingleInstanceLock::release();
  int exitCode = 0;
  if (ClientManager::GetInstance()->IsRestarting()) {
    LOG(WARNING) << "[Player] restart requested, exiting 1";
    exitCode = 1;
  }
  app = nullptr;
  SentryReporter::close();
  g_source_remove(termSource);
  g_source_remove(intSource);
  return exitCode;
}
