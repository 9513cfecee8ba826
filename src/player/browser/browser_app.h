// BrowserApp: the application object of the player's browser process. It owns the
// player's end of the monitor pipe and its reader thread, decides developer mode, applies
// the Chromium switch policy, forwards the player's switches to child processes and, once
// the engine is ready, does the start-up bookkeeping and asks for the player browser.
// Also holds the process-wide developer, test and screensaver flags.
//
// Threads: everything runs on TID_UI (the main thread) except ReadLoop (its own thread)
// and OnBeforeChildProcessLaunch (any engine thread). The flags are written once on
// TID_UI before their readers exist.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/message_pipe.h"
#include "engine/cef_app.h"
#include "engine/cef_browser_process_handler.h"
#include "engine/cef_command_line.h"
#include "engine/cef_values.h"

class BrowserApp : public CefApp, public CefBrowserProcessHandler {
 public:
  // The version this program writes to "version".
  static constexpr const char* kVersion = "10.7.17";
  // Base of the remote-debugging port; the instance number is added to it.
  static constexpr int kRemoteDebuggingBasePort = 9222;

  // Dials the monitor pipe "signage" + instance and decides developer mode from the
  // marker in the Pictures folder. On the main thread, before the engine starts.
  BrowserApp();
  ~BrowserApp() override;

  // CefApp methods:
  // The switch policy, applied to the browser process's command line in place.
  void OnBeforeCommandLineProcessing(const CefString& processType,
                                     CefRefPtr<CefCommandLine> commandLine) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }

  // CefBrowserProcessHandler methods:
  // Start-up bookkeeping, the heartbeat, the player browser and the pipe reader. Once,
  // on TID_UI.
  void OnContextInitialized() override;
  // Forwards "instance", "sentry-allowed-in" and "crash-loop" to the child.
  void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> commandLine) override;

  // True when the file at `path` has the developer-mode marker's SHA-1 digest.
  static bool CheckDeveloperMode(const std::filesystem::path& path);

  // The settings text `name` parsed as a JSON array; null when it is empty (silently) or
  // is not a JSON array (with a warning).
  static CefRefPtr<CefListValue> ParseJsonArraySetting(const std::string& name);

  // Body of the reader thread: polls the pipe once a second while running and closes
  // every browser on ">QUIT".
  static void ReadLoop(BrowserApp* app);

  // Sends `text` to the monitor over the application's pipe. On TID_UI.
  static void sendToMonitor(const std::string& text);

  static bool IsDeveloperMode();
  static bool IsTestMode();
  static bool IsScreensaverMode();

 private:
  MessagePipe pipe_;
  std::unique_ptr<std::thread> reader_;
  std::atomic<bool> running_{false};

  IMPLEMENT_REFCOUNTING(BrowserApp);
};

// Creates the application object and takes its first reference.
CefRefPtr<BrowserApp> CreateBrowserApp();
