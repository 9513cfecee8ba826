// The player's web-process module: WebKit loads it into each web process, where the
// engine calls the function below with the command line the browser process built. It
// runs the renderer's share of the start-up: the instance, crash reporting and the
// application object.
#include <unistd.h>

#include <cstdio>

#include "common/command_line_readers.h"
#include "engine/renderer/renderer_module.h"
#include "player/player_startup.h"
#include "player/renderer/renderer_app.h"

CefRefPtr<CefApp> engineCreateRendererApp(CefRefPtr<CefCommandLine> commandLine) {
  std::string lockName;
  if (!PlayerStartup::settleInstance(commandLine, lockName)) {
    std::fflush(stdout);
    _exit(1);
  }
  ProcessType type = getProcessType(commandLine);
  PlayerStartup::startCrashReporting(commandLine, type);
  if (type != ProcessType::Renderer)
    return nullptr;
  return new RendererApp();
}
