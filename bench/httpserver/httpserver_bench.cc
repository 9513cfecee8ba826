// Local web API throughput: wrk against a page whose handler answers "ok", next to wrk
// against Node's http server answering the same text with "Connection: close" (one
// request per connection, as the local web API serves), as a ratio; Node with kept-alive
// connections is printed beside it for reference. Needs DISPLAY.
#include <gtk/gtk.h>
#include <signal.h>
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

// Serves as its own browser process handler, so that main can hold one object and watch
// `initialized` on it.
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

// Turns the main loop without blocking, because `done` may become true through another thread that
// does not wake the loop. It sleeps for half a millisecond only when no event is pending, so a
// busy loop is not slowed down.
void turnLoopUntil(const std::function<bool()>& done) {
  while (!done()) {
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr))
      g_usleep(500);
  }
}

// True only if the server on `port` answers with status 200. The body is discarded and curl prints
// just the code, so the whole output is compared. It blocks until curl ends.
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
  // wrk is read on a second thread, because the page and its API depend on this process's main
  // loop, which would stand still if this thread waited on the pipe.
  auto future = std::async(std::launch::async, [port] {
    std::string cmd = "wrk -t2 -c8 -d5s http://127.0.0.1:" + std::to_string(port) + "/ok.txt";
    FILE* p = popen(cmd.c_str(), "r");
    // Stays 0 if wrk cannot be started or prints no rate.
    double rps = 0;
    char line[512];
    while (p && fgets(line, sizeof(line), p)) {
      fputs(line, stdout);
      // Matches only the summary line: "Requests/sec: 1234.56" stores 1234.56, and other lines
      // leave the value as it was.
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
  // CEF wants the cache path to be the root cache path or a folder below it. Both lie in the work
  // folder and go away with it.
  settings.root_cache_path = settings.cache_path;
  CefMainArgs args(argc, argv);
  if (!CefInitialize(args, settings, app, nullptr))
    return 1;
  // A browser may be created only once the context is initialized.
  turnLoopUntil([&] { return app->initialized; });

  // Chosen before the page is built, since the number is written into its script and also used by
  // curl and wrk.
  const int apiPort = bench::freePort();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::string page = "<script>cef.net.startLocalWebApi('', " + std::to_string(apiPort) +
                     ", () => ({statusCode: 200, mime: 'text/plain', body: 'ok'}));</script>";
  char* escaped = g_uri_escape_string(page.c_str(), nullptr, FALSE);
  engine::createBrowser(new BenchClient, std::string("data:text/html,") + escaped,
                        GTK_CONTAINER(window));
  g_free(escaped);
  gtk_widget_show_all(window);
  // Tries up to 600 times with 50 ms pauses, so for at least 30 s. The loop ends on success as
  // well as on the last failure, so one more request decides the result.
  auto ready = std::async(std::launch::async, [apiPort] {
    for (int i = 0; i < 600 && !answers(apiPort); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return answers(apiPort);
  });
  // The page can load and start its server only while this loop turns.
  turnLoopUntil(
      [&] { return ready.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  if (!ready.get()) {
    fprintf(stderr, "the page's local web API did not answer\n");
    return 1;
  }
  printf("== local web API (page handler)\n");
  const double api = wrk(apiPort);

  // Node's http server on the same text, once closing every connection after its answer
  // as the local web API does (the anchor), once keeping connections alive (for
  // reference).
  auto node = [&temp](bool close) {
    const int nodePort = bench::freePort();
    const auto script = temp / (close ? "server-close.js" : "server-keep-alive.js");
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before node is started on it.
    std::ofstream(script) << "require('http').createServer((req, res) => {\n"
                             "  res.writeHead(200, {'Content-Type': 'text/plain'"
                          << (close ? ", 'Connection': 'close'" : "")
                          << "});\n"
                             "  res.end('ok');\n"
                             "}).listen("
                          << nodePort << ", '127.0.0.1');\n";
    pid_t pid = fork();
    if (pid == 0) {
      // Returns only if node could not be started. _exit then ends the child without flushing the
      // copy of the parent's stdio buffers, which would print the earlier output twice.
      execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Node is a separate process that does not need our main loop, so this thread may block here,
    // for 200 pauses of 50 ms or about 10 s.
    for (int i = 0; i < 200 && !answers(nodePort); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    printf(close ? "== node http, Connection: close\n" : "== node http, keep-alive\n");
    const double rps = wrk(nodePort);
    kill(pid, SIGTERM);
    // Reaps the child and makes sure that this server is gone before the next one is measured.
    waitpid(pid, nullptr, 0);
    return rps;
  };
  const double closing = node(true);
  const double keepAlive = node(false);

  // The browser's window goes before the engine shuts down, and the folder last, as it holds the
  // engine's cache.
  gtk_widget_destroy(window);
  CefShutdown();
  std::filesystem::remove_all(temp);

  // Above 1 the local web API is faster: 9000 against 6000 requests/s gives 1.50 and meets both
  // marks below. If node gave no rate, the ratio is 0 and both print as not met.
  const double ratio = closing > 0 ? api / closing : 0.0;
  printf("\nlocal web API: %.0f requests/s\n", api);
  printf("node http, Connection: close: %.0f requests/s\n", closing);
  printf("node http, keep-alive (reference only): %.0f requests/s, ratio %.2f\n", keepAlive,
         keepAlive > 0 ? api / keepAlive : 0.0);
  printf("ratio to Connection: close %.2f, target at least 1.00: %s\n", ratio,
         ratio >= 1.0 ? "met" : "NOT met");
  printf("ratio to Connection: close %.2f, aim at least 1.50: %s\n", ratio,
         ratio >= 1.5 ? "met" : "NOT met");
  return 0;
}
