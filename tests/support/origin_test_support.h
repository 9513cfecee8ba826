// Helpers for tests of the internal origins: the engine's UI and IO threads in the test
// process, a real WebKit web context and view that load through an InternalOriginProxy,
// JavaScript evaluation in the page, and curl runs through the proxy.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/browser/internal_origin/internal_origin_proxy.h"

namespace velkor::test {

// Initialises GTK, binds TID_UI to the default main context of the calling (main)
// thread and starts the engine's IO thread. Idempotent.
void startEngineThreads();

// Iterates the default main context until `done` is true or `timeoutMs` passes;
// returns `done()`.
bool runUntil(const std::function<bool()>& done, int timeoutMs);

// A web view in a shown window, in its own web context whose website data lives in
// `dataDir` and whose https goes through `proxy`.
class WebPage {
 public:
  WebPage(engine::InternalOriginProxy& proxy, const std::filesystem::path& dataDir);
  // The same without the proxy (https goes to the network directly).
  explicit WebPage(const std::filesystem::path& dataDir);
  ~WebPage();
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  // Loads `url`; empty when it finished, else the load error's text.
  std::string load(const std::string& url);
  // Runs `body` as an async function in the page (it may await); its return value is
  // converted with String(). Errors come back as "error: " + message.
  std::string run(const std::string& body, int timeoutMs = 30000);
  WebKitWebView* view() const { return view_; }
  WebKitWebContext* context() const { return context_; }

 private:
  WebPage(engine::InternalOriginProxy* proxy, const std::filesystem::path& dataDir);

  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

struct CurlResult {
  int exitCode = -1;
  std::string out;  // the body (and the head with -i)
  std::string err;
};

// Runs curl with `args`, optionally as another user (`uid` >= 0, through setpriv).
CurlResult runCurl(const std::vector<std::string>& args, int uid = -1);

}  // namespace velkor::test
