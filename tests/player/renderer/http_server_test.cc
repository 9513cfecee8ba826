#include "player/renderer/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "common/logger.h"
#include "engine/thread_registry.h"
#include "support/file_text.h"
#include "support/fixture_process.h"
#include "support/renderer_thread.h"
#include "support/test_env.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

using velkor::test::RendererThread;

// Sets the server's handler on the renderer thread, where handlers are read, and waits.
void setHandlerOnRenderer(HttpServer& server, HttpServer::RequestHandler handler) {
  std::promise<void> done;
  ASSERT_TRUE(CefPostTask(TID_RENDERER, [&] {
    server.setHandler(std::move(handler));
    done.set_value();
  }));
  done.get_future().wait();
}

// Feeds `bytes` (in pieces, with pauses between them) into a connection and parses it.
struct Parsed {
  bool ok;
  HttpRequest request;
};

Parsed parse(const std::vector<std::string>& pieces) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread writer([&] {
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0)
        std::this_thread::sleep_for(20ms);
      ASSERT_EQ(write(fds[1], pieces[i].data(), pieces[i].size()),
                static_cast<ssize_t>(pieces[i].size()));
    }
    shutdown(fds[1], SHUT_WR);
  });
  auto connection = std::make_shared<HttpConnection>(fds[0]);
  connection->setLimits(HttpConnection::Clock::now() + 5s, nullptr);
  Parsed result;
  result.ok = HttpServer::parseRequest(result.request, connection);
  writer.join();
  close(fds[1]);
  return result;
}

Parsed parse(const std::string& bytes) {
  return parse(std::vector<std::string>{bytes});
}

TEST(HttpServerTest, RequestLineSplitsPathAndQuery) {
  struct Case {
    std::string line;
    std::string method, path, query;
  } cases[] = {
      {"GET /a?b=1&c=2 HTTP/1.1", "GET", "/a", "b=1&c=2"},
      {"POST /a?x?y HTTP/1.1", "POST", "/a", "x?y"},
      {"get /plain", "get", "/plain", ""},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.line + "\r\n\r\n");
    ASSERT_TRUE(p.ok) << c.line;
    EXPECT_EQ(p.request.method, c.method);
    EXPECT_EQ(p.request.path, c.path);
    EXPECT_EQ(p.request.query, c.query);
  }
}

TEST(HttpServerTest, MalformedRequestsFail) {
  const std::string cases[] = {
      "GET\r\n\r\n",                       // one token
      "\r\n\r\n",                          // empty request line
      "GET /\xC3\xA9 HTTP/1.1\r\n\r\n",    // non-ASCII request line
      "GET / HTTP/1.1\r\nHost:x\r\n\r\n",  // no blank after the colon
      "GET / HTTP/1.1\r\n: x\r\n\r\n",     // starts with the separator
      "GET / HTTP/1.1\r\nx\r\n\r\n",       // too short
      "GET / HTTP/1.1\r\nContent-Length: 51201\r\n\r\n",
  };
  for (const auto& c : cases)
    EXPECT_FALSE(parse(c).ok) << c;
}

TEST(HttpServerTest, HeadersAreLowerCasedAndLastWins) {
  Parsed p =
      parse("GET / HTTP/1.1\r\nContent-Type: a\r\nCONTENT-TYPE: b\r\nX-Thing:  spaced \r\n\r\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.request.headers.at("content-type"), "b");
  EXPECT_EQ(p.request.headers.at("x-thing"), " spaced ");
}

TEST(HttpServerTest, NonAsciiHeaderEndsHeaderBlock) {
  Parsed p = parse("GET / HTTP/1.1\r\nA: 1\r\nB: \xFF\r\nC: 3\r\n\r\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.request.headers.count("a"), 1u);
  EXPECT_EQ(p.request.headers.count("c"), 0u);
}

TEST(HttpServerTest, BodyLengths) {
  struct Case {
    std::string lengthHeader;
    size_t sent;
    size_t expected;
  } cases[] = {
      {"51200", 51200, 51200}, {"5", 5, 5},  {"abc", 5, 0}, {"-3", 5, 0},
      {" +4", 5, 4},           {"10", 4, 4},  // short body stays as received
  };
  for (const auto& c : cases) {
    Parsed p = parse("POST / HTTP/1.1\r\nContent-Length: " + c.lengthHeader + "\r\n\r\n" +
                     std::string(c.sent, 'x'));
    ASSERT_TRUE(p.ok) << c.lengthHeader;
    EXPECT_EQ(p.request.body.size(), c.expected) << c.lengthHeader;
  }
}

TEST(HttpServerTest, BodyInSeveralSegmentsIsReadWhole) {
  Parsed p = parse({"POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\nhello", " wor", "ld!"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.request.body, "hello world!");
}

TEST(HttpServerTest, LongLinesAreSplitAtTheLimit) {
  // The 8193rd byte of the request line starts the first header line.
  std::string line = "GET /" + std::string(8192 - 5, 'a');
  Parsed p = parse(line + "Z: 1\r\n\r\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.request.path.size(), 8192u - 4);
  EXPECT_EQ(p.request.headers.at("z"), "1");
}

TEST(HttpServerTest, SerializeWritesSortedNonEmptyHeaders) {
  EXPECT_EQ(HttpServer().notFoundReply(),
            "HTTP/1.1 404\r\nconnection: close\r\ncontent-length: 13\r\n"
            "content-type: text/plain\r\nserver: tinyHTTP_1.1\r\n\r\n404 not found");
  EXPECT_EQ(HttpResponse(100, "", "").serialize(),
            "HTTP/1.1 100\r\nconnection: close\r\ncontent-length: 0\r\n"
            "server: tinyHTTP_1.1\r\n\r\n");
  // A page-supplied type cannot start a header line of its own.
  EXPECT_EQ(HttpResponse(200, "text/html\r\nSet-Cookie: a=b", "x").serialize(),
            "HTTP/1.1 200\r\nconnection: close\r\ncontent-length: 1\r\n"
            "content-type: text/htmlSet-Cookie: a=b\r\nserver: tinyHTTP_1.1\r\n\r\nx");
}

TEST(HttpServerTest, HeaderNamesOverflowIntoOneSlot) {
  HttpMessage m;
  for (int i = 0; i < 30; ++i)
    m.header("H" + std::to_string(i)) = "v";
  m.header("Extra1") = "a";
  m.header("Extra2") = "b";
  EXPECT_EQ(m.headers.size(), 31u);
  EXPECT_EQ(m.headers.at("__fake__"), "b");
  m.header("h3") = "replaced";
  EXPECT_EQ(m.headers.at("h3"), "replaced");
}

// A running server on a system-chosen loopback port.
class RunningServer {
 public:
  explicit RunningServer(const std::string& host = "", int port = 0)
      : server_(std::make_shared<HttpServer>()) {
    thread_ = std::thread([s = server_, host, port] { s->startListening(host, port); });
  }
  ~RunningServer() { stop(); }
  HttpServer& server() { return *server_; }
  int waitForPort() {
    for (int i = 0; i < 500 && server_->boundPort() == 0; ++i)
      std::this_thread::sleep_for(10ms);
    return server_->boundPort();
  }
  // Stops and joins; true when the listening thread ended within `limit`.
  bool stop(std::chrono::milliseconds limit = 5000ms) {
    if (!thread_.joinable())
      return true;
    server_->shutdown();
    auto done = std::async(std::launch::async, [this] { thread_.join(); });
    return done.wait_for(limit) == std::future_status::ready;
  }

 private:
  std::shared_ptr<HttpServer> server_;
  std::thread thread_;
};

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  return fd;
}

std::string roundTrip(int port, const std::string& request) {
  int fd = connectTo(port);
  EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    reply.append(buf, static_cast<size_t>(n));
  close(fd);
  return reply;
}

std::string bodyOf(const std::string& reply) {
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

TEST(HttpServerTest, ServesHandlerRepliesOnePerConnection) {
  RendererThread renderer;
  RunningServer running;
  setHandlerOnRenderer(running.server(), [](const HttpRequest& r) {
    return HttpResponse(
        201, "application/json",
        "{\"p\":\"" + r.path + "\",\"q\":\"" + r.query + "\",\"b\":\"" + r.body + "\"}");
  });
  int port = running.waitForPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(roundTrip(port, "POST /x?y=1 HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"),
            "HTTP/1.1 201\r\nconnection: close\r\ncontent-length: 29\r\n"
            "content-type: application/json\r\nserver: tinyHTTP_1.1\r\n\r\n"
            "{\"p\":\"/x\",\"q\":\"y=1\",\"b\":\"hi\"}");
  EXPECT_EQ(roundTrip(port, "GET\r\n\r\n"), running.server().badRequestReply());
  EXPECT_TRUE(running.stop());
}

TEST(HttpServerTest, NoHandlerAnswers404) {
  RendererThread renderer;
  RunningServer running;
  int port = running.waitForPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(roundTrip(port, "GET / HTTP/1.1\r\n\r\n"), running.server().notFoundReply());
  auto log = Logger::snapshot();
  bool warned = false;
  for (const auto& e : log)
    warned |=
        e.text.find("[WARNING] [HttpServer] no handler, server shutting down") != std::string::npos;
  EXPECT_TRUE(warned);
}

// A handler that clears the server's handler (as stopping the local web API does) keeps
// running with everything it holds until it returns.
TEST(HttpServerTest, HandlerThatClearsItselfFinishesItsReply) {
  RendererThread renderer;
  RunningServer running;
  HttpServer* server = &running.server();
  const std::string kept(100, 'k');
  setHandlerOnRenderer(running.server(), [server, kept](const HttpRequest&) {
    server->setHandler(nullptr);
    return HttpResponse(200, "text/plain", kept);
  });
  int port = running.waitForPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(bodyOf(roundTrip(port, "GET / HTTP/1.1\r\n\r\n")), kept);
  EXPECT_EQ(roundTrip(port, "GET / HTTP/1.1\r\n\r\n"), running.server().notFoundReply());
}

TEST(HttpServerTest, UnpostableRequestClosesWithoutReply) {
  // No renderer thread is bound here, so no handler can be set either.
  RunningServer running;
  int port = running.waitForPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(roundTrip(port, "GET / HTTP/1.1\r\n\r\n"), "");
}

TEST(HttpServerTest, SilentClientDoesNotDelayStop) {
  RendererThread renderer;
  RunningServer running;
  int port = running.waitForPort();
  ASSERT_GT(port, 0);
  int fd = connectTo(port);
  ASSERT_EQ(write(fd, "GET / HT", 8), 8);  // then nothing more
  std::this_thread::sleep_for(200ms);
  // Well under the 10 s receive time-out: the stop cuts the read short.
  EXPECT_TRUE(running.stop(3000ms));
  char buf[512];
  ssize_t n = read(fd, buf, sizeof(buf));
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), HttpServer().unavailableReply());
  close(fd);
}

// Everything the peer sends until it closes.
std::string readAll(int fd) {
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    reply.append(buf, static_cast<size_t>(n));
  return reply;
}

bool hasReply(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

size_t loggedSince(size_t from, const std::string& text) {
  auto log = Logger::snapshot();
  size_t count = 0;
  for (size_t at = from; at < log.size(); ++at)
    count += log[at].text.find(text) != std::string::npos;
  return count;
}

// Requests still incomplete 10 s after their connection came hold no other client; then
// each is taken as it stands: no whole request line gives 400, a whole one is served with
// the headers and body that arrived. A client sending a byte every 0.2 s gains no time.
TEST(HttpServerTest, RequestsIncompleteAtTheirDeadlineAreTakenAsTheyStand) {
  RendererThread renderer;
  RunningServer running;
  std::atomic<int> served{0};
  setHandlerOnRenderer(running.server(), [&](const HttpRequest& r) {
    ++served;
    std::string headers;
    for (const auto& [name, value] : r.headers) {
      headers += name;
      headers += '=';
      headers += value;
      headers += ',';
    }
    return HttpResponse(200, "text/plain",
                        r.method + " " + r.path + " " + r.query + " [" + headers + "] " + r.body);
  });
  int port = running.waitForPort();
  ASSERT_GT(port, 0);
  const std::string ok = "HTTP/1.1 200";
  struct Case {
    std::string sent;
    const char* trickle;  // sent every 0.2 s, or null
    std::string reply;    // the body, or the whole reply for the ready 400
  } cases[] = {
      {"", nullptr, running.server().badRequestReply()},
      {"GET /sl", "o", running.server().badRequestReply()},
      {"GET /slow?a=1 HTTP/1.1\r\nX-Slow: 1\r\n", "x", "GET /slow a=1 [x-slow=1,] "},
      {"POST /body HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", nullptr,
       "POST /body  [content-length=10,] abc"},
  };
  const size_t logFrom = Logger::snapshot().size();
  const auto connected = std::chrono::steady_clock::now();
  std::vector<int> slow;
  for (const Case& c : cases) {
    slow.push_back(connectTo(port));
    ASSERT_EQ(write(slow.back(), c.sent.data(), c.sent.size()),
              static_cast<ssize_t>(c.sent.size()));
  }
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling) {
      for (size_t i = 0; i < slow.size(); ++i) {
        if (cases[i].trickle)
          (void)!send(slow[i], cases[i].trickle, 1, MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(200ms);
    }
  });
  // Served while all of them are still being read: none of them has an answer yet.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(bodyOf(roundTrip(port, "GET /fast HTTP/1.1\r\n\r\n")), "GET /fast  [] ");
  for (int fd : slow)
    EXPECT_FALSE(hasReply(fd));
  for (size_t i = 0; i < slow.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string reply = readAll(slow[i]);
    EXPECT_GE(std::chrono::steady_clock::now() - connected, 9500ms);
    if (cases[i].reply.rfind("HTTP/", 0) == 0) {
      EXPECT_EQ(reply, cases[i].reply);
    } else {
      EXPECT_EQ(reply.substr(0, ok.size()), ok);
      EXPECT_EQ(bodyOf(reply), cases[i].reply);
    }
    close(slow[i]);
  }
  trickling = false;
  trickle.join();
  EXPECT_EQ(served.load(), 3);
  EXPECT_EQ(loggedSince(logFrom, "[WARNING] [HttpServer] request parse failed"), 2u);
}

TEST(HttpServerTest, AClientThatDoesNotReadItsReplyHoldsNoOtherReply) {
  RendererThread renderer;
  RunningServer running;
  const std::string big(8 * 1024 * 1024, 'b');
  setHandlerOnRenderer(running.server(), [&](const HttpRequest& r) {
    return HttpResponse(200, "text/plain", r.path == "/big" ? big : "small");
  });
  int port = running.waitForPort();
  ASSERT_GT(port, 0);
  int idle = connectTo(port);
  ASSERT_EQ(write(idle, "GET /big HTTP/1.1\r\n\r\n", 22), 22);
  shutdown(idle, SHUT_WR);
  // Far more than the socket buffers hold: the rest waits until the client reads.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(bodyOf(roundTrip(port, "GET /small HTTP/1.1\r\n\r\n")), "small");
  std::string reply = readAll(idle);
  close(idle);
  EXPECT_EQ(reply.size(), HttpResponse(200, "text/plain", big).serialize().size());
}

TEST(HttpServerTest, RestartAfterTrafficBindsThePortAtOnceButNeverShares) {
  RendererThread renderer;
  int port = 0;
  {
    RunningServer first;
    setHandlerOnRenderer(first.server(),
                         [](const HttpRequest&) { return HttpResponse(200, "", "1"); });
    port = first.waitForPort();
    ASSERT_GT(port, 0);
    // The server closes first, so its side of the connection stays in TIME-WAIT.
    EXPECT_EQ(roundTrip(port, "GET / HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 200");
    EXPECT_TRUE(first.stop());
  }
  const size_t before = Logger::snapshot().size();
  RunningServer second("", port);
  setHandlerOnRenderer(second.server(),
                       [](const HttpRequest&) { return HttpResponse(200, "", "2"); });
  // A refused bind would be retried only after 5 s.
  for (int i = 0; i < 200 && second.server().boundPort() == 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(second.server().boundPort(), port);
  EXPECT_EQ(roundTrip(port, "GET / HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 200");

  // While it listens, no other server gets the port.
  RunningServer third("", port);
  bool refused = false;
  for (int i = 0; i < 500 && !refused; ++i) {
    auto log = Logger::snapshot();
    for (size_t at = before; at < log.size(); ++at)
      refused |= log[at].text.find("[HttpServer] bind to ") != std::string::npos &&
                 log[at].text.find(" " + std::to_string(port) + "  failed (WSA error  98 )") !=
                     std::string::npos;
    if (!refused)
      std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(third.server().boundPort(), 0);
  EXPECT_TRUE(third.stop(2000ms));
}

TEST(HttpServerTest, AcceptedSocketsSendWithoutDelay) {
  RunningServer running;
  int port = running.waitForPort();
  ASSERT_GT(port, 0);
  int client = connectTo(port);
  sockaddr_in clientAddress{};
  socklen_t length = sizeof clientAddress;
  getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length);
  // The server's end is one of this process's descriptors.
  int noDelay = 0;
  for (int i = 0; i < 500 && noDelay == 0; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      int fd = std::atoi(entry.path().filename().c_str());
      sockaddr_in local{}, peer{};
      socklen_t a = sizeof local, b = sizeof peer;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a) == 0 &&
          getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) == 0 &&
          local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
          peer.sin_port == clientAddress.sin_port) {
        socklen_t size = sizeof noDelay;
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
      }
    }
    if (noDelay == 0)
      std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(noDelay, 0);
  close(client);
}

TEST(HttpServerTest, HostThatIsNoLiteralNeverBinds) {
  RunningServer running("localhost");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(running.server().boundPort(), 0);
  EXPECT_TRUE(running.stop(2000ms));
}

// The server of http_server_peer, in a process whose open-file limit is `limit`; its
// log in a file of its own.
class PeerServer {
 public:
  explicit PeerServer(int limit)
      : log_(velkor::test::makeTempDir("http-server-peer") / "peer.log"),
        process_({HTTP_SERVER_PEER, std::to_string(limit)}, {}, false, log_.string()) {}
  // The port it reported, 0 when none came within 10 s.
  int waitForPort() {
    for (int i = 0; i < 1000; ++i) {
      const std::string log = "\n" + velkor::test::readFile(log_);
      const size_t at = log.find("\nport ");
      if (at != std::string::npos && log.find('\n', at + 1) != std::string::npos)
        return std::atoi(log.c_str() + at + 6);
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  }
  size_t countLogged(const std::string& text) const {
    const std::string log = velkor::test::readFile(log_);
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++count;
    return count;
  }

 private:
  std::filesystem::path log_;
  velkor::test::FixtureProcess process_;
};

// This process's open-file limit raised so that it can hold `clients` connections; false
// when the hard limit does not allow it.
bool allowDescriptors(size_t clients) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur >= clients + 64)
    return true;
  if (files.rlim_max < clients + 64)
    return false;
  files.rlim_cur = clients + 64;
  return setrlimit(RLIMIT_NOFILE, &files) == 0;
}

// `count` loopback connections to `port` that send nothing.
std::vector<int> idleClients(int port, size_t count) {
  std::vector<int> fds;
  for (size_t i = 0; i < count; ++i)
    fds.push_back(connectTo(port));
  return fds;
}

// Requests until one is answered 200 or `limit` passes; the last reply.
std::string answeredWithin(int port, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string reply;
  do {
    reply = roundTrip(port, "GET / HTTP/1.1\r\n\r\n");
    if (reply.rfind("HTTP/1.1 200", 0) == 0)
      break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < until);
  return reply;
}

// More idle clients than the server's process has descriptors: it stops accepting for a
// while after each failed accept (one log line each), and answers again once they go.
TEST(HttpServerTest, OutOfDescriptorsItPausesAndAnswersOnceTheClientsGo) {
  ASSERT_TRUE(allowDescriptors(300));
  PeerServer peer(64);
  const int port = peer.waitForPort();
  ASSERT_GT(port, 0);
  ASSERT_EQ(bodyOf(answeredWithin(port, 5000ms)), "ok");
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> idle = idleClients(port, 300);
  ASSERT_TRUE(velkor::test::waitUntil(
      [&] { return peer.countLogged("[WARNING] [HttpServer] socket accept failed") > 0; }, 10s));
  std::this_thread::sleep_for(3000ms);
  for (int fd : idle)
    close(fd);
  EXPECT_EQ(bodyOf(answeredWithin(port, 10000ms)), "ok");
  // One line a second at most while the descriptors ran out.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LE(peer.countLogged("[WARNING] [HttpServer] socket accept failed"),
            static_cast<size_t>(seconds.count()) + 2);
}

// More idle clients than the server's process has descriptors, but beyond the readings
// that the server holds at once: the one read longest goes (503), so the server never
// runs out and answers a new request at once.
TEST(HttpServerTest, IdleClientsBeyondTheReadingsMakeTheOldestGo) {
  const size_t clients = 1000;
  ASSERT_TRUE(allowDescriptors(clients));
  PeerServer peer(static_cast<int>(HttpServer::kMaxReadings) + 200);
  const int port = peer.waitForPort();
  ASSERT_GT(port, 0);
  const auto connected = std::chrono::steady_clock::now();
  std::vector<int> idle = idleClients(port, clients);
  EXPECT_EQ(bodyOf(answeredWithin(port, 20000ms)), "ok");
  // Well before the idle clients' deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - connected, 8000ms);
  EXPECT_EQ(readAll(idle.front()), HttpServer().unavailableReply());
  EXPECT_FALSE(hasReply(idle.back()));
  for (int fd : idle)
    close(fd);
  EXPECT_EQ(peer.countLogged("[HttpServer] socket accept failed"), 0u);
}

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// Random and mutated requests: every one gets a reply or a close, the server keeps
// answering well-formed requests, and no descriptor is left behind.
TEST(HttpServerTest, FuzzedRequestsLeaveItAnsweringWithoutLeaks) {
  RendererThread renderer;
  RunningServer running;
  setHandlerOnRenderer(running.server(), [](const HttpRequest& r) {
    return HttpResponse(200, "text/plain", r.method + r.path + r.query + r.body);
  });
  int port = running.waitForPort();
  ASSERT_GT(port, 0);
  const size_t before = openDescriptors();
  std::mt19937 rng(20261231);
  auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const std::string seeds[] = {
      "GET /a?b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
      "POST /api/v1/items?x=1&y=2 HTTP/1.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 13\r\n\r\n{\"a\":[1,2,3]}",
      "PUT / HTTP/1.0\r\n\r\n",
  };
  const std::string pieces[] = {"\r\n",
                                ": ",
                                "?",
                                " ",
                                "Content-Length: 99999\r\n",
                                "Content-Length: -1\r\n",
                                std::string(9000, 'A'),
                                "\xff\xfe",
                                std::string(1, '\0'),
                                "\n\n\n"};
  int answered = 0;
  for (int i = 0; i < 10000; ++i) {
    std::string req;
    switch (i % 4) {
      case 0:  // random bytes
        for (size_t n = pick(300); n > 0; --n)
          req += static_cast<char>(pick(256));
        break;
      case 1:  // byte flips of a good request
        req = seeds[pick(3)];
        for (size_t m = 1 + pick(6); m > 0; --m)
          req[pick(req.size())] = static_cast<char>(pick(256));
        break;
      case 2:  // spliced pieces
        req = seeds[pick(3)];
        for (size_t m = 1 + pick(3); m > 0; --m)
          req.insert(pick(req.size() + 1), pieces[pick(std::size(pieces))]);
        break;
      default:  // cut short
        req = seeds[pick(3)];
        req.resize(pick(req.size()));
        break;
    }
    std::string reply = roundTrip(port, req);
    if (!reply.empty()) {
      ASSERT_EQ(reply.rfind("HTTP/1.1 ", 0), 0u) << i;
      ++answered;
    }
  }
  EXPECT_GT(answered, 9000);
  EXPECT_EQ(roundTrip(port, seeds[0]).substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
