// Shared pieces of tests that start the engine in their own process: an application
// object that notes when the engine is ready, a main-loop turner with a limit, and the
// engine's start and end for a test suite.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "engine/browser/cef_initialize.h"
#include "engine/cef_app.h"
#include "engine/cef_browser_process_handler.h"
#include "support/test_env.h"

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

// Starts the engine of this test program as `program` with `app` (whose `initialized`
// holds once the engine is ready) and its cache in a folder of its own; a fatal
// failure when it does not start. Once a program: the engine keeps the arguments.
template <typename App>
void startEngine(CefRefPtr<App> app, const std::string& program) {
  static std::string name;
  static char* argv[] = {nullptr, nullptr};
  name = program;
  argv[0] = name.data();
  CefSettings settings;
  settings.no_sandbox = 1;
  settings.cache_path = makeTempDir("cache").string();
  settings.root_cache_path = settings.cache_path;
  ASSERT_EQ(CefExecuteProcess(CefMainArgs(1, argv), app, nullptr), -1);
  ASSERT_TRUE(CefInitialize(CefMainArgs(1, argv), settings, app, nullptr));
  ASSERT_TRUE(runUntil([&] { return app->initialized; }));
}

}  // namespace velkor::test
