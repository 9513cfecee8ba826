// InstallRequests: the browser half of the page's update, install and uninstall. Each
// request runs its program off the UI thread (the update on a thread of its own, so
// that the engine's I/O thread goes on serving the internal origins; each install and
// uninstall on a detached thread) and answers the page with [id, success] from the UI
// thread. A good update records the stop reason "clean-update" and restarts the player
// 30 s after its reply; a failed one changes nothing.
//
// The start functions run on TID_UI; the workers on their own threads. Every thread and
// task holds its own copies and its own browser reference; no state is shared.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/cef_browser.h"
#include "engine/cef_ref.h"
#include "engine/cef_values.h"

class InstallRequests {
 public:
  // Longest run of an install or uninstall program before its process group is killed.
  static constexpr int kInstallTimeoutMs = 600000;
  // From a good update's reply to the restart.
  static constexpr int kRestartDelayMs = 30000;

  // TID_UI: the requests of `browser`'s page; `args` holds exactly the request's values
  // ([id, path], [id, path, arguments text], [id, uninstall command, arguments text]).
  static void startUpdate(CefRefPtr<CefListValue> args, CefRefPtr<CefBrowser> browser);
  static void startInstall(CefRefPtr<CefListValue> args, CefRefPtr<CefBrowser> browser);
  static void startUninstall(CefRefPtr<CefListValue> args, CefRefPtr<CefBrowser> browser);

  // Its own thread: runs the operation `name` ("install" or "uninstall") as `argv`
  // within `timeoutMs`, then posts the reply for `id` to the UI thread. With `installer`
  // set (a resolved file-store path) the checked copy of that file is the program and
  // argv[0] is replaced by it.
  static void InstallWorker(const std::string& name,
                            std::vector<std::string> argv,
                            const std::filesystem::path& installer,
                            CefRefPtr<CefBrowser> browser,
                            int id,
                            int timeoutMs);
};
