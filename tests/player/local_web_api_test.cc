// The local web API end to end: a real WebKit page under the test display runs the
// page-side functions in a real web process, and real HTTP clients talk to it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "engine/browser/cef_client.h"
#include "engine/browser/cef_initialize.h"
#include "engine/browser/create_browser.h"
#include "engine/cef_app.h"
#include "engine/cef_browser_process_handler.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;

class TestApp : public CefApp, public CefBrowserProcessHandler {
 public:
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnContextInitialized() override { initialized = true; }
  bool initialized = false;
  IMPLEMENT_REFCOUNTING(TestApp);
};

class TestClient : public CefClient {
  IMPLEMENT_REFCOUNTING(TestClient);
};

bool runUntil(const std::function<bool()>& done, double seconds = 20) {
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

// Runs `work` on another thread while the main loop keeps turning.
template <typename T>
T whileLooping(std::function<T()> work) {
  auto future = std::async(std::launch::async, std::move(work));
  runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 60);
  return future.get();
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// One request; "" when nothing answers (connection refused or closed without reply).
std::string request(int port, const std::string& text, const char* address = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return "";
  }
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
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

// Waits (up to 30 s: web processes start slowly on a loaded machine) until `target`
// answers something that starts with `prefix`.
std::string waitFor(int port, const std::string& target, const std::string& prefix) {
  return whileLooping<std::string>([=] {
    std::string reply;
    for (int i = 0; i < 1200; ++i) {
      reply = get(port, target);
      if (reply.rfind(prefix, 0) == 0)
        return reply;
      std::this_thread::sleep_for(25ms);
    }
    return reply;
  });
}

std::string bodyOf(const std::string& reply) {
  auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

std::string dataUrl(const std::string& html) {
  char* escaped = g_uri_escape_string(html.c_str(), nullptr, FALSE);
  std::string url = std::string("data:text/html;charset=utf-8,") + escaped;
  g_free(escaped);
  return url;
}

CefRefPtr<TestApp> g_app;

class LocalWebApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_app = new TestApp;
    static char arg0[] = "local_web_api_test";
    static char* argv[] = {arg0, nullptr};
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.cache_path = velkor::test::makeTempDir("cache").string();
    settings.root_cache_path = settings.cache_path;
    ASSERT_EQ(CefExecuteProcess(CefMainArgs(1, argv), g_app, nullptr), -1);
    ASSERT_TRUE(CefInitialize(CefMainArgs(1, argv), settings, g_app, nullptr));
    ASSERT_TRUE(runUntil([] { return g_app->initialized; }));
  }
  static void TearDownTestSuite() {
    CefShutdown();
    g_app = nullptr;
  }
  void TearDown() override {
    if (window_)
      gtk_widget_destroy(window_);
    runUntil([] { return false; }, 0.2);
  }

  CefRefPtr<CefBrowser> open(const std::string& script) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 200, 100);
    browser_ = engine::createBrowser(new TestClient, dataUrl("<script>" + script + "</script>"),
                                     GTK_CONTAINER(window_));
    gtk_widget_show_all(window_);
    return browser_;
  }
  void run(const std::string& script) { browser_->GetMainFrame()->ExecuteJavaScript(script, "", 0); }

  GtkWidget* window_ = nullptr;
  CefRefPtr<CefBrowser> browser_;
};

TEST_F(LocalWebApiTest, HandlerObjectsBecomeResponses) {
  const int port = freePort();
  open("cef.net.startLocalWebApi('', " + std::to_string(port) + R"(, r => {
    const cases = {
      '/json': {statusCode: 200, mime: 'application/json', body: '{}'},
      '/bare': {statusCode: 200},
      '/echo': {statusCode: 201, mime: 'text/plain', body: r.method + ' ' + r.path + ' ' + r.query +
                ' ' + Object.keys(r).join(',')},
      '/99': {statusCode: 99}, '/600': {statusCode: 600}, '/none': {body: 'x'},
      '/frac': {statusCode: 200.5}, '/100': {statusCode: 100}, '/599': {statusCode: 599},
      '/utf8': {statusCode: 200, mime: 'text/plain', body: 'grüße'},
    };
    if (r.path === '/string') return 'not an object';
    if (r.path === '/throw') throw new Error('boom');
    return cases[r.path] || {statusCode: 404, mime: 'text/plain', body: 'none'};
  });)");
  std::string json = waitFor(port, "/json", "HTTP/1.1 200");
  EXPECT_EQ(json,
            "HTTP/1.1 200\r\nconnection: close\r\ncontent-length: 2\r\n"
            "content-type: application/json\r\nserver: tinyHTTP_1.1\r\n\r\n{}");
  EXPECT_EQ(whileLooping<std::string>([=] { return get(port, "/bare"); }),
            "HTTP/1.1 200\r\nconnection: close\r\ncontent-length: 0\r\n"
            "server: tinyHTTP_1.1\r\n\r\n");
  EXPECT_EQ(bodyOf(whileLooping<std::string>([=] { return get(port, "/echo?a=1&b"); })),
            "GET /echo a=1&b method,path,query");
  EXPECT_EQ(bodyOf(whileLooping<std::string>([=] { return get(port, "/utf8"); })), "grüße");
  struct Case {
    const char* target;
    const char* status;
  } cases[] = {{"/99", "500"},    {"/600", "500"}, {"/none", "500"},  {"/frac", "500"},
               {"/string", "500"}, {"/throw", "500"}, {"/100", "100"}, {"/599", "599"}};
  for (const auto& c : cases) {
    std::string reply = whileLooping<std::string>([=] { return get(port, c.target); });
    EXPECT_EQ(reply.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.target;
    if (std::string(c.status) == "500") {
      EXPECT_EQ(bodyOf(reply), "SERVER ERROR") << c.target;
    }
  }
}

TEST_F(LocalWebApiTest, RestartKeepsOrReplacesTheServer) {
  const int port = freePort();
  const std::string p = std::to_string(port);
  open("cef.net.startLocalWebApi('', " + p + ", () => ({statusCode: 200, body: 'one'}));");
  EXPECT_EQ(bodyOf(waitFor(port, "/", "HTTP/1.1 200")), "one");
  // Same host text and port: the server stays, the new function answers.
  run("cef.net.startLocalWebApi('', " + p + ", () => ({statusCode: 200, body: 'two'}));");
  EXPECT_EQ(bodyOf(waitFor(port, "/", "HTTP/1.1 200\r\nconnection: close\r\ncontent-length: 3")),
            "two");
  // Another host text for the same address restarts it.
  run("cef.net.startLocalWebApi('127.0.0.1', " + p + ", () => ({statusCode: 202, body: 'three'}));");
  EXPECT_EQ(bodyOf(waitFor(port, "/", "HTTP/1.1 202")), "three");
  run("cef.net.stopLocalWebApi(1, 2, 3);");
  std::string after = whileLooping<std::string>([=] {
    for (int i = 0; i < 1200; ++i) {
      if (get(port, "/").empty())
        return std::string();
      std::this_thread::sleep_for(25ms);
    }
    return std::string("still answering");
  });
  EXPECT_EQ(after, "");
}

TEST_F(LocalWebApiTest, WrongArgumentCountThrowsTheFixedText) {
  const int port = freePort();
  open("let err = ''; try { cef.net.startLocalWebApi('', 1); } catch (e) { err = e.message; }"
       "cef.net.startLocalWebApi('', " + std::to_string(port) +
       ", () => ({statusCode: 200, body: err}));");
  EXPECT_EQ(bodyOf(waitFor(port, "/", "HTTP/1.1 200")),
            "startLocalWebApi requires (host: string, port: number, handler: function)");
}

// The local address a listening TCP socket on `port` is bound to, from the kernel's
// socket table ("" when none listens).
std::string listeningAddress(int port) {
  FILE* f = fopen("/proc/net/tcp", "r");
  if (!f)
    return "";
  char line[512];
  std::string found;
  char wanted[8];
  snprintf(wanted, sizeof(wanted), ":%04X", port);
  while (fgets(line, sizeof(line), f)) {
    char local[64], remote[64], state[8];
    if (sscanf(line, " %*d: %63s %63s %7s", local, remote, state) != 3)
      continue;
    std::string l = local;
    if (std::string(state) == "0A" && l.size() > 5 && l.substr(l.size() - 5) == wanted) {
      unsigned a = std::stoul(l.substr(0, 8), nullptr, 16);
      char text[INET_ADDRSTRLEN];
      in_addr addr{a};
      inet_ntop(AF_INET, &addr, text, sizeof(text));
      found = text;
    }
  }
  fclose(f);
  return found;
}

TEST_F(LocalWebApiTest, EmptyHostBindsLoopbackOnlyAndAnyHostEverywhere) {
  const int port = freePort();
  const std::string p = std::to_string(port);
  open("cef.net.startLocalWebApi('', " + p + ", () => ({statusCode: 200, body: 'lo'}));");
  EXPECT_EQ(bodyOf(waitFor(port, "/", "HTTP/1.1 200")), "lo");
  EXPECT_EQ(listeningAddress(port), "127.0.0.1");
  run("cef.net.startLocalWebApi('0.0.0.0', " + p + ", () => ({statusCode: 200, body: 'all'}));");
  EXPECT_EQ(bodyOf(waitFor(port, "/", "HTTP/1.1 200\r\nconnection: close\r\ncontent-length: 3")),
            "all");
  EXPECT_EQ(listeningAddress(port), "0.0.0.0");
}

TEST_F(LocalWebApiTest, LeavingThePageStopsTheServer) {
  const int port = freePort();
  open("cef.net.startLocalWebApi('', " + std::to_string(port) +
       ", () => ({statusCode: 200, body: 'up'}));");
  EXPECT_EQ(bodyOf(waitFor(port, "/", "HTTP/1.1 200")), "up");
  browser_->GetMainFrame()->LoadURL(dataUrl("<p>elsewhere</p>"));
  std::string after = whileLooping<std::string>([=] {
    for (int i = 0; i < 1200; ++i) {
      if (get(port, "/").empty())
        return std::string();
      std::this_thread::sleep_for(25ms);
    }
    return std::string("still answering");
  });
  EXPECT_EQ(after, "");
}

}  // namespace
