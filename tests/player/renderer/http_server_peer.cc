// An HTTP server in a process of its own, for the tests that exhaust its descriptors:
//   http_server_peer LIMIT
// lowers the open-file limit to LIMIT, serves "ok" from a renderer thread of its own on
// a loopback port chosen by the system, reports "port N" on standard error and runs
// until SIGTERM. Standard output carries the log.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "player/renderer/http_server.h"
#include "support/renderer_thread.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::atoi(argv[1]) < 16) {
    std::fprintf(stderr, "usage: http_server_peer LIMIT (16 or more)\n");
    return 2;
  }
  const rlim_t limit = static_cast<rlim_t>(std::atoi(argv[1]));
  const rlimit files{limit, limit};
  if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
    std::perror("setrlimit");
    return 1;
  }
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);

  velkor::test::RendererThread renderer;
  auto server = std::make_shared<HttpServer>();
  std::promise<void> set;
  CefPostTask(TID_RENDERER, [&] {
    server->setHandler([](const HttpRequest&) { return HttpResponse(200, "text/plain", "ok"); });
    set.set_value();
  });
  set.get_future().wait();
  std::thread listening([server] { server->startListening("", 0); });
  for (int i = 0; i < 500 && server->boundPort() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::fprintf(stderr, "port %d\n", server->boundPort());
  std::fflush(stderr);
  int signal = 0;
  sigwait(&term, &signal);
  server->shutdown();
  listening.join();
  return 0;
}
