/*
 * Runs the engine once for a whole suite of tests and gives them a small blocking HTTP client for
 * local ports. The suite's set-up creates the shared application object and starts the engine with
 * it; a test can then open windows whose page runs a script, and they are destroyed after that
 * test, before the engine is shut down. The waiting functions repeat get(), itself a thin layer
 * over request(), inside whileLooping until the reply fits or the tries run out.
 */
#include "support/net_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/browser/cef_initialize.h"
#include "engine/browser/create_browser.h"
#include "engine/cef_app.h"
#include "engine/cef_browser_process_handler.h"
#include "support/engine_loop.h"
#include "support/test_env.h"

namespace net_test {
namespace {

using namespace std::chrono_literals;

using TestApp = velkor::test::ReadyApp;

class TestClient : public CefClient {
  IMPLEMENT_REFCOUNTING(TestClient);
};

CefRefPtr<TestApp> g_app;

}  // namespace

bool runUntil(const std::function<bool()>& done, double seconds) {
  return velkor::test::runUntil(done, seconds);
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // Binding to port 0 lets the system choose. The socket is closed again so that a server can take
  // the port, but nothing reserves it after that.
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  return bound ? ntohs(a.sin_port) : -1;
}

std::string request(int port, const std::string& text, const char* address) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  // A refused connection gives "", the same as an empty reply; waitUntilSilent() builds on this.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return "";
  }
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  // Tells the server that the request is complete while the reply can still be read, which goes on
  // until the server closes.
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    reply.append(buf, static_cast<size_t>(n));
  close(fd);
  return reply;
}

std::string get(int port, const std::string& target) {
  return request(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
}

std::string waitFor(int port, const std::string& target, const std::string& prefix) {
  return whileLooping<std::string>([=] {
    std::string reply;
    // 1200 tries 25 ms apart make about 30 s, plus the requests themselves. On time-out the last
    // reply is returned.
    for (int i = 0; i < 1200; ++i) {
      reply = get(port, target);
      if (reply.rfind(prefix, 0) == 0)
        return reply;
      std::this_thread::sleep_for(25ms);
    }
    return reply;
  });
}

bool waitUntilSilent(int port) {
  return whileLooping<bool>([=] {
    for (int i = 0; i < 1200; ++i) {
      if (get(port, "/").empty())
        return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  });
}

std::string bodyOf(const std::string& reply) {
  auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

std::string dataUrl(const std::string& html) {
  // Unescaped, a # in the page would start the URL's fragment and cut the page short.
  char* escaped = g_uri_escape_string(html.c_str(), nullptr, FALSE);
  std::string url = std::string("data:text/html;charset=utf-8,") + escaped;
  g_free(escaped);
  return url;
}

void NetTest::SetUpTestSuite() {
  g_app = new TestApp;
  velkor::test::startEngine(g_app, "net_test");
}

void NetTest::TearDownTestSuite() {
  CefShutdown();
  g_app = nullptr;
}

void NetTest::TearDown() {
  for (GtkWidget* w : windows_)
    gtk_widget_destroy(w);
  windows_.clear();
  // The condition never holds, so this turns the main loop for 0.2 s and lets work left by the
  // destroyed windows run.
  runUntil([] { return false; }, 0.2);
}

CefRefPtr<CefBrowser> NetTest::open(const std::string& script) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
  // The script must not contain a closing script tag, which would end it early.
  browser_ = engine::createBrowser(new TestClient, dataUrl("<script>" + script + "</script>"),
                                   GTK_CONTAINER(window));
  gtk_widget_show_all(window);
  windows_.push_back(window);
  return browser_;
}

void NetTest::run(const std::string& script, CefRefPtr<CefBrowser> browser) {
  (browser ? browser : browser_)->GetMainFrame()->ExecuteJavaScript(script, "", 0);
}

}  // namespace net_test
