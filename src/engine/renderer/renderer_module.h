// The hook between the engine's web-process side and the program's web-process module
// (a shared library in the executable's folder that links engine_renderer). WebKit
// loads the module into each web process; the engine's entry point there reads the
// command line that the browser process built and calls the function below, which the
// module defines.
#pragma once

#include "engine/cef_app.h"
#include "engine/cef_command_line.h"
#include "engine/cef_ref.h"

// Defined by the program's module, called once per web process on TID_RENDERER before
// any page exists: the renderer start-up (crash reporting, settings) and the
// application object, whose render-process handler then receives the web process's
// callbacks. `commandLine` holds the program path, "type=renderer" and the switches that
// OnBeforeChildProcessLaunch appended. Returning null leaves the process without one.
CefRefPtr<CefApp> engineCreateRendererApp(CefRefPtr<CefCommandLine> commandLine);
