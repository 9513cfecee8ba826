// CefApp: the program's application object, given to CefExecuteProcess and
// CefInitialize (browser process) or created by the web-process module. The engine
// holds it from then until CefShutdown or the end of the web process.
#pragma once

#include "engine/cef_browser_process_handler.h"
#include "engine/cef_command_line.h"
#include "engine/cef_ref.h"
#include "engine/cef_render_process_handler.h"
#include "engine/cef_string.h"

class CefApp : public virtual CefBaseRefCounted {
 public:
  // Browser process, in CefInitialize on the UI thread before anything starts:
  // `processType` is empty, `commandLine` a changeable copy of the process's global
  // command line; the engine keeps the result as its command line.
  virtual void OnBeforeCommandLineProcessing(const CefString& processType,
                                             CefRefPtr<CefCommandLine> commandLine) {}
  // The browser-process callbacks, or null. Asked once, in CefInitialize.
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  // The web-process callbacks, or null. Asked once, when the module starts.
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};
