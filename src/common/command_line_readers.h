// The facts a program's entry point reads from its own command line before the engine
// starts: the command-line object itself, the process type, the crash-loop flag and the
// crash-report deferral. The readers only read the object; a null object counts as an
// absent command line. Callable on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cef_command_line.h"

enum class ProcessType : int32_t {
  Browser = 0,   // no "type" switch
  Renderer = 1,  // "type" is exactly "renderer"
  Other = 2,     // "type" with any other value, the empty value included
};

// A new, changeable command-line object holding this process's full command line (a
// copy of the engine's global one; empty when it cannot be read).
CefRefPtr<CefCommandLine> createCommandLine();

// The process type from the switch "type" (case-sensitive comparison).
ProcessType getProcessType(CefRefPtr<CefCommandLine> commandLine);

// The value of "crash-loop" when it is exactly "true" or "false"; otherwise empty.
std::string getCrashLoopSwitch(CefRefPtr<CefCommandLine> commandLine);

// Seconds by which crash reporting is deferred, from "sentry-allowed-in": a base-10
// integer (leading white space and a sign allowed, nothing after the digits, within 32
// bits) clamped to 1..86400; 0 when absent, empty, malformed or below 1.
int32_t getSentryAllowedIn(CefRefPtr<CefCommandLine> commandLine);
