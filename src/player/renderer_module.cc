// The player's web-process module: WebKit loads it into each web process, where the
// engine calls the function below with the command line the browser process built. It
// runs the renderer's share of the start-up: the instance, crash reporting and the
// application object.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include "common/command_line_readers.h"
#include "common/process.h"
#include "engine/renderer/renderer_module.h"
#include "platform/process_supervisor.h"
#include "player/player_startup.h"
#include "player/renderer/renderer_app.h"

namespace {

// This module's own file. The web process's executable is WebKit's, so the install
// folder that names an instance is found through the module, which lies beside the
// player's executable.
std::filesystem::path moduleFile() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&engineCreateRendererApp), &info) == 0 || !info.dli_fname)
    return {};
  return info.dli_fname;
}

}  // namespace

CefRefPtr<CefApp> engineCreateRendererApp(CefRefPtr<CefCommandLine> commandLine) {
  std::string lockName;
  if (!PlayerStartup::settleInstance(commandLine, moduleFile(), lockName)) {
    std::fflush(stdout);
    _exit(1);
  }
  ProcessType type = getProcessType(commandLine);
  PlayerStartup::startCrashReporting(commandLine, type);
  if (type != ProcessType::Renderer)
    return nullptr;
  // Script actions run in this process; their supervisor lies beside the module.
  Process::setScriptSupervisor(moduleFile().parent_path() / platform::kScriptSupervisorName);
  return new RendererApp();
}
