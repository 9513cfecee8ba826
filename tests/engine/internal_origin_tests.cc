// The internal origins end to end: curl and real WebKit pages load through a real
// InternalOriginProxy (real TLS with the generated certificate), answered by resource
// handlers; tunnels to other hosts; refusal of other users' connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/browser/cef_stream_resource_handler.h"
#include "engine/browser/internal_origin_proxy.h"
#include "engine/browser/socket_owner.h"
#include "engine/cef_task.h"
#include "origin_test_support.h"
#include "support/test_env.h"

using engine::InternalOriginProxy;
using velkor::test::runCurl;

namespace {

// Only status 200 gets the reason phrase "OK"; any other status is sent as "Not OK", so a test
// that checks the status line has to expect that text.
CefRefPtr<CefResourceHandler> textHandler(int status, const std::string& text, CefResponse::HeaderMap headers = {}) {
  return new CefStreamResourceHandler(status, status == 200 ? "OK" : "Not OK", "text/plain", std::move(headers),
                                      CefStreamReader::CreateForData(text.data(), text.size()));
}

// What the resolver was asked, kept for the test body (written on TID_IO).
struct Seen {
  // Held by record() on the resolver's thread and by the test body while it reads the fields.
  std::mutex mutex;
  int calls = 0;
  // Starts at -2 because -1 is what a request without a browser header yields, so "never called"
  // stays distinguishable from "no browser".
  int browserId = -2;
  std::string url;
  std::string method;
  CefRequest::HeaderMap headers;

  // Counts every request but keeps only the latest one's details; after three requests calls is 3
  // and url is the third.
  void record(int id, CefRefPtr<CefRequest> request) {
    std::lock_guard lock(mutex);
    ++calls;
    browserId = id;
    url = request->GetURL();
    method = request->GetMethod();
    request->GetHeaderMap(headers);
  }
};

class InternalOriginTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests share the engine threads while each
  // gets its own proxy.
  static void SetUpTestSuite() { velkor::test::startEngineThreads(); }

  void SetUp() override {
    // The port is read only after start() succeeds, and proxyArg_ is built from it, so this order
    // matters.
    ASSERT_TRUE(proxy_.start());
    ASSERT_NE(proxy_.port(), 0);
    proxyArg_ = "http://127.0.0.1:" + std::to_string(proxy_.port());
    gchar* pem = nullptr;
    // g_object_get hands back a newly allocated string that the caller owns, hence the g_free once
    // it is written out.
    g_object_get(proxy_.certificate(), "certificate-pem", &pem, nullptr);
    caFile_ = velkor::test::makeTempDir("ca") / "origin.pem";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before curl reads it.
    std::ofstream(caFile_) << pem;
    g_free(pem);
  }

  void TearDown() override { proxy_.stop(); }

  // curl through the proxy, verifying the certificate against the generated one.
  velkor::test::CurlResult curl(std::vector<std::string> args, int uid = -1) {
    // -S keeps error messages despite -s, so result.err can explain a failure, and --max-time
    // turns a hang into a failed exit code.
    std::vector<std::string> all = {"-s", "-S", "--max-time", "20", "-x", proxyArg_, "--cacert", caFile_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return runCurl(all, uid);
  }

  InternalOriginProxy proxy_;
  std::string proxyArg_;
  std::filesystem::path caFile_;
};

TEST_F(InternalOriginTest, AnswersInternalHostsFromTheResolverOverVerifiedTls) {
  Seen seen;
  // The lambda refers to locals of the test, so requests must be over before the body returns; the
  // blocking curl call sees to that.
  proxy_.setResolver([&](int browserId, CefRefPtr<CefRequest> request, InternalOriginProxy::ResolveDone done) {
    EXPECT_TRUE(CefCurrentlyOn(TID_IO));
    seen.record(browserId, request);
    done(textHandler(200, "hello from " + request->GetURL().ToString(), {{"X-Answer", "42"}}));
  });

  // One header must become the browser id and be removed, the other must pass through. curl never
  // sends the fragment, so the resolver sees the URL end at "?x=1".
  auto result = curl({"-i", "-H", "X-Velkor-Browser: 7", "-H", "X-Other: kept", "https://content/a/b.txt?x=1#frag"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Content-Type: text/plain\r\n"), std::string::npos);
  EXPECT_NE(result.out.find("X-Answer: 42\r\n"), std::string::npos);
  EXPECT_NE(result.out.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  // curl has already decoded the chunks, so the text must follow the blank line directly, with
  // nothing after it.
  EXPECT_TRUE(result.out.ends_with("\r\n\r\nhello from https://content/a/b.txt?x=1")) << result.out;

  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.browserId, 7);
  EXPECT_EQ(seen.url, "https://content/a/b.txt?x=1");
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.headers.count("X-Velkor-Browser"), 0u);
  // An assertion, not an expectation, because the next line dereferences the result of find().
  ASSERT_EQ(seen.headers.count("X-Other"), 1u);
  EXPECT_EQ(seen.headers.find("X-Other")->second, "kept");
}

TEST_F(InternalOriginTest, KeepsTheConnectionForSeveralRequestsAndAnswers404WithoutHandler) {
  Seen seen;
  proxy_.setResolver([&](int browserId, CefRefPtr<CefRequest> request, InternalOriginProxy::ResolveDone done) {
    seen.record(browserId, request);
    if (request->GetURL() == "https://player/missing") {
      done(nullptr);
      return;
    }
    // Answered later, from another thread.
    std::thread([done] { done(textHandler(200, "late")); }).detach();
  });

  // -w prints after each transfer: the first request reports 1 new connection, the next two report
  // 0 because they reuse it, even after a 404.
  auto result = curl({"-w", " %{http_code} %{num_connects}\n", "https://player/missing", "https://player/late",
                      "https://player/late"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "404 Not Found 404 1\nlate 200 0\nlate 200 0\n");
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.calls, 3);
  EXPECT_EQ(seen.browserId, -1);
}

TEST_F(InternalOriginTest, WithoutResolverEveryRequestIs404) {
  auto result = curl({"-w", " %{http_code}", "https://player/index.html"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "404 Not Found 404");
}

TEST_F(InternalOriginTest, RefusesConnectionsOfAnotherUser) {
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to run curl as another user";
  Seen seen;
  proxy_.setResolver([&](int browserId, CefRefPtr<CefRequest> request, InternalOriginProxy::ResolveDone done) {
    seen.record(browserId, request);
    done(textHandler(200, "secret"));
  });
  auto other = curl({"https://player/index.html"}, 65534);
  EXPECT_NE(other.exitCode, 0);
  EXPECT_EQ(other.out.find("secret"), std::string::npos);
  {
    // The inner scope releases the mutex before the next curl call; otherwise record() would block
    // on it and that request could not be answered.
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.calls, 0);
  }
  // The same proxy must still serve its own user after the refusal.
  auto own = curl({"https://player/index.html"});
  EXPECT_EQ(own.exitCode, 0) << own.err;
  EXPECT_EQ(own.out, "secret");
}

TEST_F(InternalOriginTest, TunnelsOtherHostsUnchanged) {
  // A TLS server of its own on loopback: through the proxy, curl sees that server's
  // certificate, not the internal origins' one.
  auto dir = velkor::test::makeTempDir("tunnel");
  std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  // The subjectAltName is needed because curl checks the host name "localhost" against the
  // certificate.
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                    " -days 1 -subj /CN=localhost -addext subjectAltName=DNS:localhost 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back. The socket is then
  // closed because s_server has to bind that port itself.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  close(listener);
  GPid server = 0;
  std::string portText = std::to_string(port);
  const char* argv[] = {"openssl", "s_server", "-quiet", "-www", "-accept", portText.c_str(), "-cert", cert.c_str(),
                        "-key", key.c_str(), nullptr};
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                            nullptr, nullptr, &server, nullptr));
  std::string url = "https://localhost:" + portText + "/";
  velkor::test::CurlResult viaProxy;
  // The server may not be listening yet, so this retries up to 50 times with 100 ms pauses, about
  // 5 seconds of waiting in all.
  for (int i = 0; i < 50; ++i) {
    // Calls runCurl directly so that the server's own certificate is the only one trusted.
    viaProxy = runCurl({"-s", "-S", "-x", proxyArg_, "--cacert", cert, url});
    if (viaProxy.exitCode == 0)
      break;
    g_usleep(100 * 1000);
  }
  // The counter-check: trusting only the internal certificate must fail. It has to run while the
  // server is still up.
  auto pinnedOnly = runCurl({"-s", "-S", "-x", proxyArg_, "--cacert", caFile_.string(), url});
  // Stopped before the assertions, since a failing ASSERT returns at once and would leave the
  // server running.
  kill(server, SIGTERM);
  g_spawn_close_pid(server);
  ASSERT_EQ(viaProxy.exitCode, 0) << viaProxy.err;
  EXPECT_NE(viaProxy.out.find("s_server"), std::string::npos);
  EXPECT_EQ(pinnedOnly.exitCode, 60) << pinnedOnly.err;  // certificate problem
}

TEST_F(InternalOriginTest, UnknownHostFailsThroughTheProxy) {
  // The .invalid domain is reserved and never resolves; curl reports the proxy's 502 reply to
  // CONNECT on stderr.
  auto result = curl({"https://no-such-host.invalid/"});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.err.find("502"), std::string::npos) << result.err;
}

TEST(SocketOwnerTest, FindsTheOwnerOfARealLoopbackConnection) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  // Works on one thread because the kernel completes the handshake from the listen backlog before
  // accept() is called. It also gives the client its port, so getsockname must come later.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int accepted = accept(listener, nullptr, nullptr);
  sockaddr_in clientAddress{};
  length = sizeof clientAddress;
  getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length);

  // The first argument is the local end of the socket being looked up, the second its peer. Both
  // ends belong to this process, so both orders give the same uid.
  EXPECT_EQ(engine::tcpSocketOwner(clientAddress, address), getuid());
  EXPECT_EQ(engine::tcpSocketOwner(address, clientAddress), getuid());
  sockaddr_in elsewhere = clientAddress;
  // Flipping the lowest bit always gives a different port, for example 40000 becomes 40001, so no
  // entry matches.
  elsewhere.sin_port = htons(ntohs(clientAddress.sin_port) ^ 1);
  EXPECT_EQ(engine::tcpSocketOwner(elsewhere, address), std::nullopt);

  // A table that lists the connection under another uid.
  auto table = velkor::test::makeTempDir("table") / "tcp";
  char line[256];
  snprintf(line, sizeof line, "   0: %08X:%04X %08X:%04X 01 00000000:00000000 00:00000000 00000000  1234        0 1 1\n",
           clientAddress.sin_addr.s_addr, ntohs(clientAddress.sin_port), address.sin_addr.s_addr,
           ntohs(address.sin_port));
  std::ofstream(table) << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                       << line;
  EXPECT_EQ(engine::tcpSocketOwner(clientAddress, address, table), 1234u);
  // An unreadable table must give no owner rather than some default uid.
  EXPECT_EQ(engine::tcpSocketOwner(clientAddress, address, table.string() + ".missing"), std::nullopt);
  close(accepted);
  close(client);
  close(listener);
}

}  // namespace
