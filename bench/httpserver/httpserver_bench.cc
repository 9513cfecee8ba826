// Local web API throughput: wrk against a page whose handler answers "ok", next to wrk
// against Node's http server answering the same text, as a ratio. Needs DISPLAY.
#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "engine/browser/cef_client.h"
#include "engine/browser/cef_initialize.h"
#include "engine/browser/create_browser.h"
#include "engine/cef_app.h"
#include "engine/cef_browser_process_handler.h"
#include "support/bench_process.h"

namespace {

class BenchApp : public CefApp, public CefBrowserProcessHandler {
 public:
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnContextInitialized() override { initialized = true; }
  bool initialized = false;
  IMPLEMENT_REFCOUNTING(BenchApp);
};

class BenchClient : public CefClient {
  IMPLEMENT_REFCOUNTING(BenchClient);
};

void turnLoopUntil(const std::function<bool()>& done) {
  while (!done()) {
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr))
      g_usleep(500);
  }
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

bool answers(int port) {
  std::string cmd =
      "curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/ok.txt";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[16] = {};
  bool ok = p && fgets(buf, sizeof(buf), p) && std::string(buf) == "200";
  if (p)
    pclose(p);
  return ok;
}

// wrk's requests per second against `port`, run while the main loop turns.
double wrk(int port) {
  auto future = std::async(std::launch::async, [port] {
    std::string cmd = "wrk -t2 -c8 -d5s http://127.0.0.1:" + std::to_string(port) + "/ok.txt";
    FILE* p = popen(cmd.c_str(), "r");
    double rps = 0;
    char line[512];
    while (p && fgets(line, sizeof(line), p)) {
      fputs(line, stdout);
      sscanf(line, "Requests/sec: %lf", &rps);
    }
    if (p)
      pclose(p);
    return rps;
  });
  turnLoopUntil(
      [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return future.get();
}

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("DISPLAY")) {
    fprintf(stderr, "bench_httpserver needs DISPLAY (an X server such as Xvfb)\n");
    return 2;
  }
  // HOME of its own, inherited by the web process.
  const auto temp = bench::makeWorkFolder("httpserver");

  CefRefPtr<BenchApp> app = new BenchApp;
  CefSettings settings;
  settings.no_sandbox = 1;
  settings.cache_path = (temp / "cache").string();
  settings.root_cache_path = settings.cache_path;
  CefMainArgs args(argc, argv);
  if (!CefInitialize(args, settings, app, nullptr))
    return 1;
  turnLoopUntil([&] { return app->initialized; });

  const int apiPort = freePort();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::string page = "<script>cef.net.startLocalWebApi('', " + std::to_string(apiPort) +
                     ", () => ({statusCode: 200, mime: 'text/plain', body: 'ok'}));</script>";
  char* escaped = g_uri_escape_string(page.c_str(), nullptr, FALSE);
  engine::createBrowser(new BenchClient, std::string("data:text/html,") + escaped,
                        GTK_CONTAINER(window));
  g_free(escaped);
  gtk_widget_show_all(window);
  auto ready = std::async(std::launch::async, [apiPort] {
    for (int i = 0; i < 600 && !answers(apiPort); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return answers(apiPort);
  });
  turnLoopUntil(
      [&] { return ready.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  if (!ready.get()) {
    fprintf(stderr, "the page's local web API did not answer\n");
    return 1;
  }
  printf("== local web API (page handler)\n");
  const double api = wrk(apiPort);

  const int nodePort = freePort();
  const auto script = temp / "server.js";
  std::ofstream(script) << "require('http').createServer((req, res) => {\n"
                           "  res.writeHead(200, {'Content-Type': 'text/plain'});\n"
                           "  res.end('ok');\n"
                           "}).listen("
                        << nodePort << ", '127.0.0.1');\n";
  pid_t node = fork();
  if (node == 0) {
    execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 200 && !answers(nodePort); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  printf("== node http\n");
  const double reference = wrk(nodePort);
  kill(node, SIGTERM);
  waitpid(node, nullptr, 0);

  gtk_widget_destroy(window);
  CefShutdown();
  std::filesystem::remove_all(temp);

  const double ratio = reference > 0 ? api / reference : 0.0;
  printf("\nlocal web API: %.0f requests/s\nnode http: %.0f requests/s\n", api, reference);
  printf("ratio %.2f, target at least 0.50: %s\n", ratio, ratio >= 0.5 ? "met" : "NOT met");
  return 0;
}
