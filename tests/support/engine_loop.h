// Shared pieces of tests that start the engine in their own process: an application
// object that notes when the engine is ready, and a main-loop turner with a limit.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

#include "engine/cef_app.h"
#include "engine/cef_browser_process_handler.h"

namespace velkor::test {

class ReadyApp : public CefApp, public CefBrowserProcessHandler {
 public:
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnContextInitialized() override { initialized = true; }
  bool initialized = false;
  IMPLEMENT_REFCOUNTING(ReadyApp);
};

// Turns the default main context until `done` holds or `seconds` pass; true when it held.
inline bool runUntil(const std::function<bool()>& done, double seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr))
      g_usleep(1000);
  }
  return true;
}

}  // namespace velkor::test
