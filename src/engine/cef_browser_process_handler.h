// CefBrowserProcessHandler: the browser process's application callbacks, returned by
// CefApp::GetBrowserProcessHandler.
#pragma once

#include "engine/cef_command_line.h"
#include "engine/cef_ref.h"

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // The engine is ready for browsers. Once, on TID_UI, inside CefRunMessageLoop.
  virtual void OnContextInitialized() {}
  // A web process is about to start; switches appended to `commandLine` reach the
  // program's web-process module. On TID_UI, before each web process.
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> commandLine) {}
};
