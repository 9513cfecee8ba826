// The internal origins end to end: curl and real WebKit pages load through a real
// InternalOriginProxy (real TLS with the generated certificate), answered by resource
// handlers; tunnels to other hosts; refusal of other users' connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/browser/cef_resource_manager.h"
#include "engine/browser/cef_stream_resource_handler.h"
#include "engine/browser/internal_origin/internal_origin_proxy.h"
#include "engine/browser/internal_origin/socket_owner.h"
#include "engine/cef_task.h"
#include "support/origin_test_support.h"
#include "support/test_env.h"

using engine::InternalOriginProxy;
using velkor::test::runCurl;

namespace {

CefRefPtr<CefResourceHandler> textHandler(int status,
                                          const std::string& text,
                                          CefResponse::HeaderMap headers = {}) {
  return new CefStreamResourceHandler(status, status == 200 ? "OK" : "Not OK", "text/plain",
                                      std::move(headers),
                                      CefStreamReader::CreateForData(text.data(), text.size()));
}

// What the resolver was asked, kept for the test body (written on TID_IO).
struct Seen {
  std::mutex mutex;
  int calls = 0;
  int browserId = -2;
  std::string url;
  std::string method;
  CefRequest::HeaderMap headers;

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
  static void SetUpTestSuite() { velkor::test::startEngineThreads(); }

  void SetUp() override {
    ASSERT_TRUE(proxy_.start());
    ASSERT_NE(proxy_.port(), 0);
    proxyArg_ = "http://127.0.0.1:" + std::to_string(proxy_.port());
    gchar* pem = nullptr;
    g_object_get(proxy_.certificate(), "certificate-pem", &pem, nullptr);
    caFile_ = velkor::test::makeTempDir("ca") / "origin.pem";
    std::ofstream(caFile_) << pem;
    g_free(pem);
  }

  void TearDown() override { proxy_.stop(); }

  // curl through the proxy, verifying the certificate against the generated one.
  velkor::test::CurlResult curl(std::vector<std::string> args, int uid = -1) {
    std::vector<std::string> all = {"-s", "-S",      "--max-time", "20",
                                    "-x", proxyArg_, "--cacert",   caFile_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return runCurl(all, uid);
  }

  InternalOriginProxy proxy_;
  std::string proxyArg_;
  std::filesystem::path caFile_;
};

TEST_F(InternalOriginTest, AnswersInternalHostsFromTheResolverOverVerifiedTls) {
  Seen seen;
  proxy_.setResolver([&](int browserId, CefRefPtr<CefRequest> request,
                         const InternalOriginProxy::ResolveDone& done) {
    EXPECT_TRUE(CefCurrentlyOn(TID_IO));
    seen.record(browserId, request);
    done(textHandler(200, "hello from " + request->GetURL().ToString(), {{"X-Answer", "42"}}));
  });

  auto result = curl({"-i", "-H", "X-Velkor-Browser: 7", "-H", "X-Other: kept",
                      "https://content/a/b.txt?x=1#frag"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Content-Type: text/plain\r\n"), std::string::npos);
  EXPECT_NE(result.out.find("X-Answer: 42\r\n"), std::string::npos);
  EXPECT_NE(result.out.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_TRUE(result.out.ends_with("\r\n\r\nhello from https://content/a/b.txt?x=1")) << result.out;

  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.browserId, 7);
  EXPECT_EQ(seen.url, "https://content/a/b.txt?x=1");
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.headers.count("X-Velkor-Browser"), 0u);
  ASSERT_EQ(seen.headers.count("X-Other"), 1u);
  EXPECT_EQ(seen.headers.find("X-Other")->second, "kept");
}

TEST_F(InternalOriginTest, KeepsTheConnectionForSeveralRequestsAndAnswers404WithoutHandler) {
  Seen seen;
  proxy_.setResolver([&](int browserId, CefRefPtr<CefRequest> request,
                         const InternalOriginProxy::ResolveDone& done) {
    seen.record(browserId, request);
    if (request->GetURL() == "https://player/missing") {
      done(nullptr);
      return;
    }
    // Answered later, from another thread.
    std::thread([done] { done(textHandler(200, "late")); }).detach();
  });

  auto result = curl({"-w", " %{http_code} %{num_connects}\n", "https://player/missing",
                      "https://player/late", "https://player/late"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "404 Not Found 404 1\nlate 200 0\nlate 200 0\n");
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.calls, 3);
  EXPECT_EQ(seen.browserId, -1);
}

TEST_F(InternalOriginTest, BrowserHeaderNamesOneBrowserOrNone) {
  Seen seen;
  proxy_.setResolver([&](int browserId, CefRefPtr<CefRequest> request,
                         const InternalOriginProxy::ResolveDone& done) {
    seen.record(browserId, request);
    done(textHandler(200, "ok"));
  });
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{}, -1},        {{"7"}, 7},       {{"0"}, 0},
      {{"abc"}, -1},   {{"-3"}, -1},     {{"99999999999"}, -1},
      {{"3", "3"}, 3}, {{"3", "4"}, -1},
  };
  for (const auto& [values, expected] : cases) {
    std::vector<std::string> args;
    for (const auto& value : values)
      args.insert(args.end(), {"-H", "x-velkor-browser: " + value});
    args.push_back("https://player/x");
    auto result = curl(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.browserId, expected) << (values.empty() ? "none" : values.front());
    for (const auto& [name, value] : seen.headers)
      EXPECT_STRCASENE(name.c_str(), "X-Velkor-Browser");
  }
}

TEST_F(InternalOriginTest, ResponseHeadersWithLineBreaksAreDropped) {
  proxy_.setResolver([&](int, CefRefPtr<CefRequest>, const InternalOriginProxy::ResolveDone& done) {
    done(textHandler(200, "body",
                     {{"X-Good", "1"}, {"X-Bad", "a\r\nInjected: 1"}, {"X-Bad2\nInjected", "2"}}));
  });
  auto result = curl({"-i", "https://player/x"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("X-Good: 1\r\n"), std::string::npos);
  EXPECT_EQ(result.out.find("Injected"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("X-Bad"), std::string::npos);
  EXPECT_TRUE(result.out.ends_with("\r\n\r\nbody"));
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
  proxy_.setResolver([&](int browserId, CefRefPtr<CefRequest> request,
                         const InternalOriginProxy::ResolveDone& done) {
    seen.record(browserId, request);
    done(textHandler(200, "secret"));
  });
  auto other = curl({"https://player/index.html"}, 65534);
  EXPECT_NE(other.exitCode, 0);
  EXPECT_EQ(other.out.find("secret"), std::string::npos);
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.calls, 0);
  }
  auto own = curl({"https://player/index.html"});
  EXPECT_EQ(own.exitCode, 0) << own.err;
  EXPECT_EQ(own.out, "secret");
}

// Another user's process: opens a connection every millisecond and keeps the last
// `held` ones open (they stay in the kernel's socket table); writes one byte to `ready`
// once `held` are open.
pid_t startFlood(uint16_t port, uid_t uid, int held, int ready) {
  pid_t child = fork();
  if (child != 0)
    return child;
  rlimit files{static_cast<rlim_t>(held + 1024), static_cast<rlim_t>(held + 1024)};
  if (setrlimit(RLIMIT_NOFILE, &files) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
    _exit(2);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> open(static_cast<size_t>(held), -1);
  for (size_t i = 0;; ++i) {
    int& slot = open[i % open.size()];
    if (slot >= 0)
      close(slot);
    slot = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (slot < 0)
      _exit(3);
    // Non-blocking: the connection completes in the listener's backlog.
    (void)!connect(slot, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (i + 1 == open.size())
      (void)!write(ready, "r", 1);
    usleep(1000);
  }
}

// The proxy's end of the connection whose client end is `client`, found among this
// process's descriptors (the proxy runs here); -1 when there is none (yet).
int serverEndOf(int client, uint16_t serverPort) {
  sockaddr_in clientAddress{};
  socklen_t length = sizeof clientAddress;
  getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        local.sin_family != AF_INET || peer.sin_family != AF_INET)
      continue;
    if (ntohs(local.sin_port) == serverPort && peer.sin_port == clientAddress.sin_port &&
        peer.sin_addr.s_addr == clientAddress.sin_addr.s_addr)
      return fd;
  }
  return -1;
}

TEST_F(InternalOriginTest, AcceptedConnectionsSendWithoutDelay) {
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(proxy_.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // The option is set once the connection has passed the owner check on TID_IO.
  int noDelay = 0;
  for (int i = 0; i < 500 && noDelay == 0; ++i) {
    int server = serverEndOf(client, proxy_.port());
    socklen_t size = sizeof noDelay;
    if (server >= 0)
      getsockopt(server, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
    if (noDelay == 0)
      g_usleep(10 * 1000);
  }
  EXPECT_NE(noDelay, 0);
  close(client);
}

// Relays the bytes between a TLS client on one end of a socket pair and the proxy, and
// counts the TLS records that come from the proxy (application data after the handshake).
class RecordCountingRelay {
 public:
  RecordCountingRelay(int proxySocket, int clientSide)
      : proxy_(proxySocket), client_(clientSide), thread_([this] { run(); }) {}
  ~RecordCountingRelay() {
    shutdown(proxy_, SHUT_RDWR);
    shutdown(client_, SHUT_RDWR);
    thread_.join();
    close(proxy_);
    close(client_);
  }
  int applicationRecords() const { return records_.load(); }

 private:
  void run() {
    pollfd fds[2] = {{proxy_, POLLIN, 0}, {client_, POLLIN, 0}};
    char buffer[64 * 1024];
    while (poll(fds, 2, 20000) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got <= 0)
          return;
        if (i == 0)
          count(buffer, static_cast<size_t>(got));
        if (!writeAll(fds[1 - i].fd, buffer, static_cast<size_t>(got)))
          return;
      }
    }
  }
  static bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      ssize_t put = write(fd, data, size);
      if (put <= 0)
        return false;
      data += put;
      size -= static_cast<size_t>(put);
    }
    return true;
  }
  // Record headers: content type, version (2 bytes), length (2 bytes).
  void count(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      if (skip_ > 0) {
        --skip_;
        continue;
      }
      header_.push_back(static_cast<unsigned char>(data[i]));
      if (header_.size() < 5)
        continue;
      if (header_[0] == 23)
        ++records_;
      skip_ = static_cast<size_t>(header_[3]) << 8 | header_[4];
      header_.clear();
    }
  }

  int proxy_;
  int client_;
  std::vector<unsigned char> header_;
  size_t skip_ = 0;
  std::atomic<int> records_{0};
  std::thread thread_;
};

// Reads from `input` until what was read ends with `end`; false on an error or time-out.
bool readUntilEnd(GInputStream* input, const std::string& end, std::string& text) {
  char buffer[4096];
  while (!text.ends_with(end)) {
    gssize got = g_input_stream_read(input, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0)
      return false;
    text.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

TEST_F(InternalOriginTest, ShortAnswerComesInOneTlsRecord) {
  proxy_.setResolver([](int, CefRefPtr<CefRequest>, const InternalOriginProxy::ResolveDone& done) {
    done(textHandler(200, "short answer"));
  });
  int tcp = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{10, 0};
  setsockopt(tcp, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(proxy_.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string connectText = "CONNECT player:443 HTTP/1.1\r\nHost: player:443\r\n\r\n";
  ASSERT_EQ(write(tcp, connectText.data(), connectText.size()),
            static_cast<ssize_t>(connectText.size()));
  std::string established;
  char c = 0;
  while (!established.ends_with("\r\n\r\n") && read(tcp, &c, 1) == 1)
    established += c;
  ASSERT_EQ(established, "HTTP/1.1 200 Connection established\r\n\r\n");

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  RecordCountingRelay relay(tcp, pair[1]);
  g_autoptr(GSocket) socket = g_socket_new_from_fd(pair[0], nullptr);
  ASSERT_TRUE(socket);
  g_socket_set_timeout(socket, 10);
  g_autoptr(GSocketConnection) plain = g_socket_connection_factory_create_connection(socket);
  g_autoptr(GSocketConnectable) identity = g_network_address_new("player", 443);
  g_autoptr(GIOStream) tls = g_tls_client_connection_new(G_IO_STREAM(plain), identity, nullptr);
  ASSERT_TRUE(tls);
  // The certificate is the proxy's own; what is checked here is how the answer is cut.
  g_signal_connect(
      tls, "accept-certificate",
      G_CALLBACK(+[](GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags) { return TRUE; }),
      nullptr);
  GError* error = nullptr;
  ASSERT_TRUE(g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, &error))
      << (error ? error->message : "");
  GOutputStream* output = g_io_stream_get_output_stream(tls);
  GInputStream* input = g_io_stream_get_input_stream(tls);
  const std::string request = "GET /a.txt HTTP/1.1\r\nHost: player\r\n\r\n";

  // The first answer comes after the records that end the handshake; the second is alone.
  std::string first, second;
  ASSERT_TRUE(
      g_output_stream_write_all(output, request.data(), request.size(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(readUntilEnd(input, "0\r\n\r\n", first)) << first;
  const int before = relay.applicationRecords();
  ASSERT_TRUE(
      g_output_stream_write_all(output, request.data(), request.size(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(readUntilEnd(input, "0\r\n\r\n", second)) << second;
  EXPECT_EQ(second, first);
  EXPECT_TRUE(second.starts_with("HTTP/1.1 200 OK\r\n")) << second;
  EXPECT_TRUE(second.ends_with("\r\n\r\nc\r\nshort answer\r\n0\r\n\r\n")) << second;
  EXPECT_EQ(relay.applicationRecords() - before, 1);
  g_io_stream_close(tls, nullptr, nullptr);
}

// Bytes this process has read so far (files and sockets alike).
long long bytesReadByThisProcess() {
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value) {
    if (name == "rchar:")
      return value;
  }
  return -1;
}

TEST_F(InternalOriginTest, ConnectionsAreMadeWithoutReadingTheSystemTrustStore) {
  const std::filesystem::path store = "/etc/ssl/certs/ca-certificates.crt";
  std::error_code ec;
  const auto storeSize = static_cast<long long>(std::filesystem::file_size(store, ec));
  if (ec)
    GTEST_SKIP() << "no system trust store at " << store;
  proxy_.setResolver([](int, CefRefPtr<CefRequest>, const InternalOriginProxy::ResolveDone& done) {
    done(textHandler(200, "ok"));
  });
  // The first connection sets up what TLS needs once; the next three are counted.
  ASSERT_EQ(curl({"https://player/a"}).out, "ok");
  const long long before = bytesReadByThisProcess();
  ASSERT_GE(before, 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(curl({"https://player/a"}).out, "ok");
  EXPECT_LT(bytesReadByThisProcess() - before, storeSize);
}

TEST_F(InternalOriginTest, TunnelsOtherHostsUnchanged) {
  // A TLS server of its own on loopback: through the proxy, curl sees that server's
  // certificate, not the internal origins' one.
  auto dir = velkor::test::makeTempDir("tunnel");
  std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                    " -days 1 -subj /CN=localhost -addext subjectAltName=DNS:localhost 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  close(listener);
  GPid server = 0;
  std::string portText = std::to_string(port);
  const char* argv[] = {"openssl", "s_server",   "-quiet", "-www",      "-accept", portText.c_str(),
                        "-cert",   cert.c_str(), "-key",   key.c_str(), nullptr};
  ASSERT_TRUE(g_spawn_async(
      nullptr, const_cast<char**>(argv), nullptr,
      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, &server, nullptr));
  std::string url = "https://localhost:" + portText + "/";
  velkor::test::CurlResult viaProxy;
  for (int i = 0; i < 50; ++i) {
    viaProxy = runCurl({"-s", "-S", "-x", proxyArg_, "--cacert", cert, url});
    if (viaProxy.exitCode == 0)
      break;
    g_usleep(100 * 1000);
  }
  auto pinnedOnly = runCurl({"-s", "-S", "-x", proxyArg_, "--cacert", caFile_.string(), url});
  kill(server, SIGTERM);
  g_spawn_close_pid(server);
  ASSERT_EQ(viaProxy.exitCode, 0) << viaProxy.err;
  EXPECT_NE(viaProxy.out.find("s_server"), std::string::npos);
  EXPECT_EQ(pinnedOnly.exitCode, 60) << pinnedOnly.err;  // certificate problem
}

TEST_F(InternalOriginTest, UnknownHostFailsThroughTheProxy) {
  auto result = curl({"https://no-such-host.invalid/"});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.err.find("502"), std::string::npos) << result.err;
}

// Streams 'x' without end, counting reads and cancels.
class EndlessCounter : public CefResourceHandler {
 public:
  EndlessCounter(std::shared_ptr<std::atomic<int>> reads, std::shared_ptr<std::atomic<int>> cancels)
      : reads_(std::move(reads)), cancels_(std::move(cancels)) {}
  bool Open(CefRefPtr<CefRequest>, bool& handleRequest, CefRefPtr<CefCallback>) override {
    handleRequest = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
    response->SetStatus(200);
    length = -1;
  }
  bool Read(void* out, int n, int& got, CefRefPtr<CefResourceReadCallback>) override {
    ++*reads_;
    memset(out, 'x', static_cast<size_t>(n));
    got = n;
    return true;
  }
  void Cancel() override { ++*cancels_; }

 private:
  std::shared_ptr<std::atomic<int>> reads_, cancels_;
  IMPLEMENT_REFCOUNTING(EndlessCounter);
};

TEST_F(InternalOriginTest, StopClosesConnectionsAndCancelsStreamingHandlers) {
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto cancels = std::make_shared<std::atomic<int>>(0);
  proxy_.setResolver([&](int, CefRefPtr<CefRequest>, const InternalOriginProxy::ResolveDone& done) {
    done(new EndlessCounter(reads, cancels));
  });
  std::string port = std::to_string(proxy_.port());
  std::string ca = caFile_.string();
  const char* argv[] = {"curl",      "-s",       "-o",
                        "/dev/null", "-x",       proxyArg_.c_str(),
                        "--cacert",  ca.c_str(), "https://player/endless",
                        nullptr};
  GPid child = 0;
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                            nullptr, &child, nullptr));
  for (int i = 0; i < 2000 && reads->load() == 0; ++i)
    g_usleep(5000);
  ASSERT_GT(reads->load(), 0);
  proxy_.stop();
  EXPECT_EQ(cancels->load(), 1);
  EXPECT_EQ(proxy_.port(), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  g_spawn_close_pid(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  // Nothing listens there any more.
  auto again = runCurl({"-s", "-x", "http://127.0.0.1:" + port, "https://player/endless"});
  EXPECT_EQ(again.exitCode, 7);  // could not connect
}

TEST_F(InternalOriginTest, FloodFromAnotherUserLeavesStreamsAndRequestsServed) {
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to connect as another user";
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto cancels = std::make_shared<std::atomic<int>>(0);
  proxy_.setResolver(
      [&](int, CefRefPtr<CefRequest> request, const InternalOriginProxy::ResolveDone& done) {
        if (request->GetURL() == "https://player/x")
          done(textHandler(200, "served"));
        else
          done(new EndlessCounter(reads, cancels));
      });
  // A stream that runs through the flood.
  std::string ca = caFile_.string();
  const char* argv[] = {"curl",      "-s",       "-o",
                        "/dev/null", "-x",       proxyArg_.c_str(),
                        "--cacert",  ca.c_str(), "https://player/endless",
                        nullptr};
  GPid stream = 0;
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                            nullptr, &stream, nullptr));
  for (int i = 0; i < 2000 && reads->load() == 0; ++i)
    g_usleep(5000);
  ASSERT_GT(reads->load(), 0);

  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  std::vector<pid_t> flood;
  for (int i = 0; i < 4; ++i)
    flood.push_back(startFlood(proxy_.port(), 65534, 2000, ready[1]));
  close(ready[1]);
  char byte;
  for (size_t i = 0; i < flood.size(); ++i)
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  // The stream goes on (it reads thousands of chunks a second on a quiet machine)...
  const int before = reads->load();
  bool streaming = false;
  for (int i = 0; i < 500 && !streaming; ++i) {
    streaming = reads->load() >= before + 100;
    if (!streaming)
      g_usleep(10 * 1000);
  }
  // ...and new requests are answered (in milliseconds; the bound only says that the
  // flood does not hold them).
  std::vector<velkor::test::CurlResult> results;
  for (int i = 0; i < 5; ++i)
    results.push_back(curl({"--max-time", "5", "https://player/x"}));
  for (pid_t child : flood) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  kill(stream, SIGKILL);
  waitpid(stream, nullptr, 0);
  g_spawn_close_pid(stream);
  EXPECT_TRUE(streaming);
  for (const auto& result : results) {
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "served");
  }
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
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int accepted = accept(listener, nullptr, nullptr);
  sockaddr_in clientAddress{};
  length = sizeof clientAddress;
  getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length);

  EXPECT_EQ(engine::tcpSocketOwner(clientAddress, address), getuid());
  EXPECT_EQ(engine::tcpSocketOwner(address, clientAddress), getuid());
  sockaddr_in elsewhere = clientAddress;
  elsewhere.sin_port = htons(ntohs(clientAddress.sin_port) ^ 1);
  EXPECT_EQ(engine::tcpSocketOwner(elsewhere, address), std::nullopt);

  close(accepted);
  close(client);

  // A connection of another user's process is reported with that user's uid.
  if (getuid() == 0) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[1]);
      if (setgid(65534) != 0 || setuid(65534) != 0)
        _exit(2);
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        _exit(3);
      char done;
      (void)!read(ready[0], &done, 1);  // until the parent has looked
      _exit(0);
    }
    close(ready[0]);
    int fromOther = accept(listener, nullptr, nullptr);
    ASSERT_GE(fromOther, 0);
    sockaddr_in otherAddress{};
    length = sizeof otherAddress;
    getpeername(fromOther, reinterpret_cast<sockaddr*>(&otherAddress), &length);
    EXPECT_EQ(engine::tcpSocketOwner(otherAddress, address), 65534u);
    close(ready[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(fromOther);
  }
  close(listener);
}

}  // namespace

namespace {

// Serves fixed pages by path and records what it was asked; everything on TID_IO.
class PageFixture : public InternalOriginTest {
 protected:
  void SetUp() override {
    InternalOriginTest::SetUp();
    proxy_.setResolver(
        [this](int, CefRefPtr<CefRequest> request, const InternalOriginProxy::ResolveDone& done) {
          std::string url = request->GetURL();
          std::lock_guard lock(mutex_);
          requested_.push_back(url);
          auto it = routes_.find(url);
          done(it == routes_.end() ? nullptr : it->second(request));
        });
  }

  void route(const std::string& url,
             std::function<CefRefPtr<CefResourceHandler>(CefRefPtr<CefRequest>)> make) {
    std::lock_guard lock(mutex_);
    routes_[url] = std::move(make);
  }
  void page(const std::string& url, const std::string& html) {
    route(url, [html](CefRefPtr<CefRequest>) {
      return new CefStreamResourceHandler("text/html",
                                          CefStreamReader::CreateForData(html.data(), html.size()));
    });
  }

  std::mutex mutex_;
  std::map<std::string, std::function<CefRefPtr<CefResourceHandler>(CefRefPtr<CefRequest>)>>
      routes_;
  std::vector<std::string> requested_;
};

TEST_F(PageFixture, PageOnThePlayerOriginIsASecureContext) {
  page("https://player/index.html", "<!doctype html><title>player</title><p>hi</p>");
  velkor::test::WebPage web(proxy_, velkor::test::makeTempDir("secure"));
  ASSERT_EQ(web.load("https://player/index.html"), "");
  EXPECT_EQ(web.run("return location.origin + ' ' + isSecureContext + ' ' + document.title"),
            "https://player true player");
}

TEST_F(PageFixture, LocalStorageSurvivesARestartWithTheSameDataFolder) {
  page("https://player/index.html", "<!doctype html><p>store</p>");
  auto folder = velkor::test::makeTempDir("storage");
  {
    velkor::test::WebPage first(proxy_, folder);
    ASSERT_EQ(first.load("https://player/index.html"), "");
    EXPECT_EQ(
        first.run("localStorage.setItem('kept', 'value 1'); return localStorage.getItem('kept')"),
        "value 1");
  }
  {
    velkor::test::WebPage other(proxy_, velkor::test::makeTempDir("storage-other"));
    ASSERT_EQ(other.load("https://player/index.html"), "");
    EXPECT_EQ(other.run("return String(localStorage.getItem('kept'))"), "null");
  }
  // A copy of the folder holds the value too: it lives on disk, not in a process. The
  // network process writes it there shortly after the page has gone.
  std::string kept;
  for (int attempt = 0; attempt < 40 && kept != "value 1"; ++attempt) {
    if (attempt > 0)
      g_usleep(250 * 1000);
    auto copy = velkor::test::makeTempDir("storage-copy");
    std::filesystem::copy(folder, copy, std::filesystem::copy_options::recursive);
    velkor::test::WebPage second(proxy_, copy);
    ASSERT_EQ(second.load("https://player/index.html"), "");
    kept = second.run("return String(localStorage.getItem('kept'))");
  }
  EXPECT_EQ(kept, "value 1");
}

// Answers one byte range of 100 bytes (i % 251) the way a range-aware handler does:
// 206 with Content-Range, the engine skips to the first byte.
class RangeHandler : public CefResourceHandler {
 public:
  explicit RangeHandler(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {
    for (int i = 0; i < 100; ++i)
      bytes_.push_back(static_cast<char>(i % 251));
    stream_ = CefStreamReader::CreateForData(bytes_.data(), bytes_.size());
  }
  bool Open(CefRefPtr<CefRequest> request, bool& handleRequest, CefRefPtr<CefCallback>) override {
    handleRequest = true;
    CefRequest::HeaderMap headers;
    request->GetHeaderMap(headers);
    auto it = headers.find("Range");
    std::string range = it == headers.end() ? "" : it->second.ToString();
    log_->push_back("range " + range);
    long long a = 0, b = 0;
    if (sscanf(range.c_str(), "bytes=%lld-%lld", &a, &b) == 2) {
      start_ = a;
      end_ = b + 1;
    }
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
    response->SetMimeType("application/octet-stream");
    if (end_ < 0) {
      response->SetStatus(200);
      length = -1;
      return;
    }
    response->SetStatus(206);
    response->SetStatusText("Partial Content");
    response->SetHeaderMap({{"Content-Range", "bytes " + std::to_string(start_) + "-" +
                                                  std::to_string(end_ - 1) + "/100"}});
    length = end_ - start_;
  }
  bool Skip(int64_t n, int64_t& skipped, CefRefPtr<CefResourceSkipCallback>) override {
    log_->push_back("skip " + std::to_string(n));
    int64_t before = stream_->Tell();
    stream_->Seek(n, SEEK_CUR);
    skipped = stream_->Tell() - before;
    return skipped > 0;
  }
  bool Read(void* out, int n, int& got, CefRefPtr<CefResourceReadCallback>) override {
    int64_t allowed = end_ > 0 ? end_ - stream_->Tell() : n;
    got =
        static_cast<int>(stream_->Read(out, 1, static_cast<size_t>(std::min<int64_t>(n, allowed))));
    return got > 0;
  }
  void Cancel() override { log_->push_back("cancel"); }

 private:
  std::shared_ptr<std::vector<std::string>> log_;
  std::vector<char> bytes_;
  CefRefPtr<CefStreamReader> stream_;
  int64_t start_ = 0;
  int64_t end_ = -1;
  IMPLEMENT_REFCOUNTING(RangeHandler);
};

TEST_F(PageFixture, RangeRequestReachesTheHandlerUnchangedAndGets206) {
  page("https://player/index.html", "<!doctype html><p>range</p>");
  auto log = std::make_shared<std::vector<std::string>>();
  route("https://player/data.bin", [log](CefRefPtr<CefRequest>) { return new RangeHandler(log); });
  velkor::test::WebPage web(proxy_, velkor::test::makeTempDir("range"));
  ASSERT_EQ(web.load("https://player/index.html"), "");
  EXPECT_EQ(
      web.run(
          "const r = await fetch('/data.bin', {headers: {Range: 'bytes=10-19'}});"
          "const b = new Uint8Array(await r.arrayBuffer());"
          "return r.status + ' ' + r.headers.get('Content-Range') + ' ' + Array.from(b).join(',')"),
      "206 bytes 10-19/100 10,11,12,13,14,15,16,17,18,19");
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0], "range bytes=10-19");
  EXPECT_EQ((*log)[1], "skip 10");

  log->clear();
  EXPECT_EQ(
      web.run("const r = await fetch('/data.bin'); const b = new Uint8Array(await r.arrayBuffer());"
              "return r.status + ' ' + b.length + ' ' + b[99]"),
      "200 100 99");
  EXPECT_EQ(*log, std::vector<std::string>{"range "});
}

TEST_F(PageFixture, UnknownHostFailsInThePage) {
  page("https://player/index.html", "<!doctype html><p>x</p>");
  velkor::test::WebPage web(proxy_, velkor::test::makeTempDir("unknown"));
  ASSERT_EQ(web.load("https://player/index.html"), "");
  EXPECT_EQ(web.run("try { await fetch('https://no-such-host.invalid/x'); return 'loaded'; }"
                    " catch (e) { return e.name; }"),
            "TypeError");
  EXPECT_NE(web.load("https://no-such-host.invalid/"), "");
  EXPECT_NE(web.load("https://player/unknown.html"), "timed out");
}

}  // namespace

namespace {

// Passes reads through to a file reader, counting them and their largest size.
class CountingReader : public CefStreamReader {
 public:
  CountingReader(CefRefPtr<CefStreamReader> inner,
                 std::shared_ptr<std::atomic<size_t>> calls,
                 std::shared_ptr<std::atomic<size_t>> largest)
      : inner_(std::move(inner)), calls_(std::move(calls)), largest_(std::move(largest)) {}
  size_t Read(void* ptr, size_t size, size_t n) override {
    ++*calls_;
    size_t wanted = size * n;
    if (wanted > largest_->load())
      largest_->store(wanted);
    return inner_->Read(ptr, size, n);
  }
  int Seek(int64_t offset, int whence) override { return inner_->Seek(offset, whence); }
  int64_t Tell() override { return inner_->Tell(); }
  int Eof() override { return inner_->Eof(); }
  bool MayBlock() override { return inner_->MayBlock(); }

 private:
  CefRefPtr<CefStreamReader> inner_;
  std::shared_ptr<std::atomic<size_t>> calls_, largest_;
  IMPLEMENT_REFCOUNTING(CountingReader);
};

TEST_F(PageFixture, StreamHandlerStreamsALargeFileInChunks) {
  constexpr size_t kSize = 48 * 1024 * 1024 + 123;
  auto file = velkor::test::makeTempDir("large") / "large.bin";
  uint32_t expectedSum = 0;
  {
    std::vector<char> bytes(kSize);
    uint32_t x = 12345;
    for (auto& b : bytes) {
      x = x * 1103515245u + 12345u;
      b = static_cast<char>(x >> 24);
      expectedSum += static_cast<unsigned char>(b);
    }
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto calls = std::make_shared<std::atomic<size_t>>(0);
  auto largest = std::make_shared<std::atomic<size_t>>(0);
  page("https://content/index.html", "<!doctype html><p>large</p>");
  route("https://content/large.bin", [&](CefRefPtr<CefRequest>) {
    CefRefPtr<CefStreamReader> reader = CefStreamReader::CreateForFile(file.string());
    return new CefStreamResourceHandler("application/octet-stream",
                                        new CountingReader(reader, calls, largest));
  });
  velkor::test::WebPage web(proxy_, velkor::test::makeTempDir("large-page"));
  ASSERT_EQ(web.load("https://content/index.html"), "");
  std::string result = web.run(
      "const r = await fetch('/large.bin'); const reader = r.body.getReader();"
      "let total = 0, sum = 0;"
      "for (;;) { const {done, value} = await reader.read(); if (done) break;"
      "  total += value.length; for (let i = 0; i < value.length; ++i) sum = (sum + value[i]) >>> "
      "0; }"
      "return r.status + ' ' + total + ' ' + sum",
      120000);
  EXPECT_EQ(result, "200 " + std::to_string(kSize) + " " + std::to_string(expectedSum));
  EXPECT_GT(calls->load(), kSize / (256 * 1024));
  EXPECT_LE(largest->load(), 256u * 1024);
}

// Finishes Open and every Read later, from another thread, through the callbacks.
class LaterHandler : public CefResourceHandler {
 public:
  explicit LaterHandler(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
  bool Open(CefRefPtr<CefRequest>, bool& handleRequest, CefRefPtr<CefCallback> callback) override {
    handleRequest = false;
    std::thread([callback] {
      g_usleep(20 * 1000);
      callback->Continue();
    }).detach();
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
    response->SetStatus(200);
    response->SetMimeType("text/plain");
    length = -1;
  }
  bool Read(void* out, int n, int& got, CefRefPtr<CefResourceReadCallback> callback) override {
    got = 0;
    if (parts_ == 3)
      return false;
    std::string part = "part" + std::to_string(parts_++) + ";";
    std::thread([callback, out, n, part] {
      g_usleep(5 * 1000);
      size_t count = std::min<size_t>(part.size(), static_cast<size_t>(n));
      memcpy(out, part.data(), count);
      callback->Continue(static_cast<int>(count));
    }).detach();
    return true;
  }
  void Cancel() override { log_->push_back("cancel"); }

 private:
  std::shared_ptr<std::vector<std::string>> log_;
  int parts_ = 0;
  IMPLEMENT_REFCOUNTING(LaterHandler);
};

// Streams without end until cancelled.
class EndlessHandler : public CefResourceHandler {
 public:
  explicit EndlessHandler(std::shared_ptr<std::atomic<int>> cancels)
      : cancels_(std::move(cancels)) {}
  bool Open(CefRefPtr<CefRequest>, bool& handleRequest, CefRefPtr<CefCallback>) override {
    handleRequest = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
    response->SetStatus(200);
    response->SetMimeType("application/octet-stream");
    length = -1;
  }
  bool Read(void* out, int n, int& got, CefRefPtr<CefResourceReadCallback>) override {
    memset(out, 'x', static_cast<size_t>(n));
    got = n;
    return true;
  }
  void Cancel() override { ++*cancels_; }

 private:
  std::shared_ptr<std::atomic<int>> cancels_;
  IMPLEMENT_REFCOUNTING(EndlessHandler);
};

TEST_F(PageFixture, HandlersMayFinishOpenAndReadLaterThroughTheirCallbacks) {
  auto log = std::make_shared<std::vector<std::string>>();
  page("https://player/index.html", "<!doctype html><p>later</p>");
  route("https://player/later.txt", [log](CefRefPtr<CefRequest>) { return new LaterHandler(log); });
  velkor::test::WebPage web(proxy_, velkor::test::makeTempDir("later"));
  ASSERT_EQ(web.load("https://player/index.html"), "");
  EXPECT_EQ(web.run("const r = await fetch('/later.txt'); return r.status + ' ' + await r.text()"),
            "200 part0;part1;part2;");
  EXPECT_TRUE(log->empty());
}

TEST_F(PageFixture, DroppedRequestCancelsItsHandler) {
  auto cancels = std::make_shared<std::atomic<int>>(0);
  page("https://player/index.html", "<!doctype html><p>endless</p>");
  route("https://player/endless",
        [cancels](CefRefPtr<CefRequest>) { return new EndlessHandler(cancels); });
  velkor::test::WebPage web(proxy_, velkor::test::makeTempDir("endless"));
  ASSERT_EQ(web.load("https://player/index.html"), "");
  EXPECT_EQ(
      web.run(
          "const c = new AbortController(); const r = await fetch('/endless', {signal: c.signal});"
          "const reader = r.body.getReader(); const first = await reader.read();"
          "c.abort(); return first.value.length > 0"),
      "true");
  EXPECT_TRUE(velkor::test::runUntil([&] { return cancels->load() == 1; }, 10000));
}

}  // namespace

namespace {

// Answers requests under a prefix with "NAME URL", or stops at one URL.
class PrefixProvider : public CefResourceManager::Provider {
 public:
  PrefixProvider(std::string name, std::string prefix, std::string stopAt = "")
      : name_(std::move(name)), prefix_(std::move(prefix)), stopAt_(std::move(stopAt)) {}
  bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
    if (!request->url().starts_with(prefix_))
      return false;
    if (request->url() == stopAt_) {
      request->Stop();
      return true;
    }
    std::string text = name_ + " " + request->url();
    request->Continue(
        new CefStreamResourceHandler(request->url().ends_with(".html") ? "text/html" : "text/plain",
                                     CefStreamReader::CreateForData(text.data(), text.size())));
    return true;
  }

 private:
  std::string name_, prefix_, stopAt_;
};

TEST_F(InternalOriginTest, ResourceManagerChainAnswersThePage) {
  CefRefPtr<CefResourceManager> manager(new CefResourceManager());
  manager->AddProvider(new PrefixProvider("embedded", "https://player/", "https://player/stop"), 0,
                       "");
  manager->AddProvider(new PrefixProvider("content", "https://content/"), 1, "");
  manager->AddProvider(new PrefixProvider("test", "https://player/test/"), -1, "");
  // As a client's request handler forwards to its manager.
  proxy_.setResolver(
      [manager](int, CefRefPtr<CefRequest> request, const InternalOriginProxy::ResolveDone& done) {
        if (manager->OnBeforeResourceLoad(nullptr, nullptr, request, nullptr) == RV_CONTINUE)
          done(manager->GetResourceHandler(nullptr, nullptr, request));
        else
          done(nullptr);
      });
  velkor::test::WebPage web(proxy_, velkor::test::makeTempDir("chain"));
  ASSERT_EQ(web.load("https://player/index.html"), "");
  EXPECT_EQ(web.run("return document.body.textContent"), "embedded https://player/index.html");
  EXPECT_EQ(web.run("const texts = [];"
                    "for (const u of ['/test/runner.html', '/js/app.js?v=3', '/stop']) {"
                    "  const r = await fetch(u); texts.push(r.status + ' ' + await r.text()); }"
                    "return texts.join(' | ')"),
            "200 test https://player/test/runner.html | 200 embedded https://player/js/app.js | "
            "404 404 Not Found");
  manager = nullptr;
}

}  // namespace
