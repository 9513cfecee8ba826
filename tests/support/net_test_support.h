// Shared pieces of the cef.net tests: an engine started with the tests' web-process
// module, pages on data: URLs, and plain blocking HTTP and UDP clients run while the
// main loop keeps turning.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <string>

#include "engine/browser/cef_client.h"
#include "engine/cef_browser.h"

namespace net_test {

// Turns the main loop until `done` holds or `seconds` pass; true when it held.
bool runUntil(const std::function<bool()>& done, double seconds = 20);

// Runs `work` on another thread while the main loop keeps turning.
template <typename T>
T whileLooping(std::function<T()> work) {
  auto future = std::async(std::launch::async, std::move(work));
  runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
           90);
  return future.get();
}

// A TCP port nothing listens on right now.
int freePort();

// One request; "" when nothing answers (refused, or closed without a reply).
std::string request(int port, const std::string& text, const char* address = "127.0.0.1");
std::string get(int port, const std::string& target);
// Polls (up to 30 s) until `target` answers something that starts with `prefix`.
std::string waitFor(int port, const std::string& target, const std::string& prefix);
// Polls (up to 30 s) until nothing answers on `port`; true when it stopped answering.
bool waitUntilSilent(int port);
std::string bodyOf(const std::string& reply);
std::string dataUrl(const std::string& html);

// Starts the engine once per test program; each test opens pages in windows of its own.
class NetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void TearDown() override;

  // A page running `script`.
  CefRefPtr<CefBrowser> open(const std::string& script);
  // Runs `script` in the main frame of `browser` (the last opened when null).
  void run(const std::string& script, CefRefPtr<CefBrowser> browser = nullptr);

  std::vector<GtkWidget*> windows_;
  CefRefPtr<CefBrowser> browser_;
};

}  // namespace net_test
