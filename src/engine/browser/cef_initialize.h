// Start and end of the engine in the browser process: CefExecuteProcess, CefInitialize
// (the shared WebKit web context, the UI and IO threads, the web-process module),
// CefRunMessageLoop, CefQuitMessageLoop, CefShutdown. All on the main thread, which
// becomes TID_UI.
#pragma once

#include "engine/cef_app.h"
#include "engine/cef_log_severity.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"

// The process's arguments as main() received them.
struct CefMainArgs {
  CefMainArgs() = default;
  CefMainArgs(int argcIn, char** argvIn) : argc(argcIn), argv(argvIn) {}
  int argc = 0;
  char** argv = nullptr;
};

struct CefSettings {
  // Web processes run without a sandbox whatever the value (the engine has none).
  int no_sandbox = 0;
  // Folder of the persistent website data (local storage, cookies, caches); empty:
  // nothing is kept beyond the process.
  CefString cache_path;
  // Used when cache_path is empty.
  CefString root_cache_path;
  // Minimum severity of the engine's own diagnostics; LOGSEVERITY_DISABLE silences them.
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
};

// Our executable only ever runs as the browser process (web processes are WebKit's and
// load the program's module instead), so this returns -1: go on and call CefInitialize.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> app, void* windowsSandboxInfo);

// Starts the engine: GTK, TID_UI on the default main context, the IO thread, the
// application's command-line hook, the web context with its data folder, and the
// web-process module from the executable's folder. OnContextInitialized follows as the
// first task of the message loop. False when the engine already runs or GTK cannot
// open the display.
bool CefInitialize(const CefMainArgs& args,
                   const CefSettings& settings,
                   CefRefPtr<CefApp> app,
                   void* windowsSandboxInfo);

// Runs the GTK main loop until CefQuitMessageLoop.
void CefRunMessageLoop();

// Makes CefRunMessageLoop return; nothing while no loop runs. On TID_UI.
void CefQuitMessageLoop();

// Closes every browser still open, stops the IO thread and releases the application
// object. After CefRunMessageLoop has returned.
void CefShutdown();
