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
#include <thread>

#include "support/net_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace net_test;

using LocalWebApiTest = NetTest;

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

// Polls (up to 30 s) until the reply to `target` has the body `body`; the last reply. For
// a handler that replaces one answering alike but for the body: the page's script runs
// only some time after it was sent.
std::string waitForBody(int port, const std::string& target, const std::string& body) {
  return whileLooping<std::string>([=] {
    std::string reply;
    for (int i = 0; i < 1200; ++i) {
      reply = get(port, target);
      if (bodyOf(reply) == body)
        return reply;
      std::this_thread::sleep_for(25ms);
    }
    return reply;
  });
}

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
  } cases[] = {{"/99", "500"},     {"/600", "500"},   {"/none", "500"}, {"/frac", "500"},
               {"/string", "500"}, {"/throw", "500"}, {"/100", "100"},  {"/599", "599"}};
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
  const std::string two = waitForBody(port, "/", "two");
  EXPECT_EQ(bodyOf(two), "two");
  EXPECT_EQ(two.substr(0, 12), "HTTP/1.1 200");
  // Another host text for the same address restarts it.
  run("cef.net.startLocalWebApi('127.0.0.1', " + p +
      ", () => ({statusCode: 202, body: 'three'}));");
  EXPECT_EQ(bodyOf(waitFor(port, "/", "HTTP/1.1 202")), "three");
  run("cef.net.stopLocalWebApi(1, 2, 3);");
  EXPECT_TRUE(waitUntilSilent(port));
}

TEST_F(LocalWebApiTest, WrongArgumentCountThrowsTheFixedText) {
  const int port = freePort();
  open(
      "let err = ''; try { cef.net.startLocalWebApi('', 1); } catch (e) { err = e.message; }"
      "cef.net.startLocalWebApi('', " +
      std::to_string(port) + ", () => ({statusCode: 200, body: err}));");
  EXPECT_EQ(bodyOf(waitFor(port, "/", "HTTP/1.1 200")),
            "startLocalWebApi requires (host: string, port: number, handler: function)");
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

// The page's function may stop the API, or move it to another port, while it answers:
// its own reply still goes out, and the page goes on.
TEST_F(LocalWebApiTest, HandlerThatStopsOrMovesTheApiStillAnswers) {
  const int port = freePort();
  const int moved = freePort();
  const std::string p = std::to_string(port);
  const std::string m = std::to_string(moved);
  open(
      "const serve = r => {"
      "  if (r.path === '/stop') { cef.net.stopLocalWebApi(); return {statusCode: 200, body: "
      "'stopped'}; }"
      "  if (r.path === '/move') {"
      "    cef.net.startLocalWebApi('', " +
      m +
      ", r2 => ({statusCode: 200, body: 'moved ' + r2.path}));"
      "    return {statusCode: 200, body: 'moving'};"
      "  }"
      "  return {statusCode: 200, body: 'up'};"
      "};"
      "cef.net.startLocalWebApi('', " +
      p + ", serve);");
  EXPECT_EQ(bodyOf(waitFor(port, "/", "HTTP/1.1 200")), "up");
  EXPECT_EQ(bodyOf(whileLooping<std::string>([=] { return get(port, "/move"); })), "moving");
  EXPECT_EQ(bodyOf(waitFor(moved, "/x", "HTTP/1.1 200")), "moved /x");
  EXPECT_TRUE(waitUntilSilent(port));
  // Back on the first port, then stopped from inside the function.
  run("cef.net.startLocalWebApi('', " + p + ", serve);");
  EXPECT_EQ(bodyOf(waitFor(port, "/", "HTTP/1.1 200")), "up");
  EXPECT_TRUE(waitUntilSilent(moved));
  EXPECT_EQ(bodyOf(whileLooping<std::string>([=] { return get(port, "/stop"); })), "stopped");
  EXPECT_TRUE(waitUntilSilent(port));
  run("cef.net.startLocalWebApi('', " + p + ", () => ({statusCode: 200, body: 'again'}));");
  EXPECT_EQ(bodyOf(waitFor(port, "/", "HTTP/1.1 200")), "again");
}

TEST_F(LocalWebApiTest, LeavingThePageStopsTheServer) {
  const int port = freePort();
  open("cef.net.startLocalWebApi('', " + std::to_string(port) +
       ", () => ({statusCode: 200, body: 'up'}));");
  EXPECT_EQ(bodyOf(waitFor(port, "/", "HTTP/1.1 200")), "up");
  browser_->GetMainFrame()->LoadURL(dataUrl("<p>elsewhere</p>"));
  EXPECT_TRUE(waitUntilSilent(port));
}

}  // namespace
