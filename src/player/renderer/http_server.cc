// Request reading keeps the wire rules of the local web API (8192-byte lines, 51200-byte
// bodies, one request per connection). The listening thread polls the listener and every
// connection still being read: bytes are gathered per connection and parsed once they
// can form the whole request, so a slow client holds neither other clients nor a stop.
#include "player/renderer/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <vector>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "common/logger.h"
#include "engine/cef_task.h"

namespace {

constexpr int kSelectTimeoutMs = 1000;
constexpr int kStopPollMs = 100;
constexpr int kBindRetryPauses = 50;  // of 100 ms each
constexpr int kListenBacklog = SOMAXCONN;
constexpr int kAcceptsPerWake = 64;

// The bytes received so far for one request, read the way a socket would be: running
// out of them ends a read as a closed peer does, and is remembered.
class ReceivedBytes : public HttpConnection {
 public:
  explicit ReceivedBytes(std::string_view bytes) : bytes_(bytes) {}

  bool starved() const { return starved_; }

  int64_t read(char* buffer, size_t length) override {
    if (length == 0)
      return 0;
    if (offset_ >= bytes_.size()) {
      starved_ = true;
      return 0;
    }
    size_t n = std::min(length, bytes_.size() - offset_);
    std::copy_n(bytes_.data() + offset_, n, buffer);
    offset_ += n;
    return static_cast<int64_t>(n);
  }

  std::string readLine(bool asciiOnly, size_t maxLength) override {
    std::string line;
    if (maxLength == 0)
      return line;
    while (true) {
      if (offset_ >= bytes_.size()) {
        starved_ = true;
        return std::string();
      }
      unsigned char c = static_cast<unsigned char>(bytes_[offset_++]);
      if (c == '\r')
        continue;
      if (c == '\n')
        return line;
      if (asciiOnly && c >= 0x80)
        return std::string();
      line += static_cast<char>(c);
      if (line.size() >= maxLength)
        return line;
    }
  }

 private:
  std::string_view bytes_;
  size_t offset_ = 0;
  bool starved_ = false;
};

void sendReply(int socket, const std::string& reply) {
  // A short ready reply fits the socket's send buffer; one that does not is cut short.
  (void)!::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::string threadIdText() {
  std::ostringstream s;
  s << std::this_thread::get_id();
  return s.str();
}

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A header value as it may go on the wire: CR and LF would end the header line and let
// page-supplied text forge headers of its own.
std::string wireValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\r' && c != '\n')
      out += c;
  }
  return out;
}

// The C library's reading of a signed decimal prefix: leading blanks and a sign, stops
// at the first other character, 0 when no digit was read.
int64_t leadingInteger(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

std::string& HttpMessage::header(const std::string& name) {
  std::string key = lowerAscii(name);
  auto it = headers.find(key);
  if (it != headers.end())
    return it->second;
  if (headers.size() >= kMaxHeaders)
    return headers["__fake__"];
  return headers[key];
}

HttpResponse::HttpResponse(uint32_t status,
                           const std::string& contentType,
                           const std::string& responseBody)
    : statusCode(status) {
  body = responseBody;
  header("Server") = "tinyHTTP_1.1";
  header("Connection") = "close";
  header("Content-Type") = contentType;
  header("Content-Length") = std::to_string(body.size());
}

std::string HttpResponse::serialize() const {
  std::string out = "HTTP/1.1 " + std::to_string(statusCode) + "\r\n";
  for (const auto& [name, value] : headers) {
    std::string v = wireValue(value);
    if (v.empty())
      continue;
    out += wireValue(name);
    out += ": ";
    out += v;
    out += "\r\n";
  }
  out += "\r\n";
  out += body;
  return out;
}

HttpConnection::HttpConnection(int socket) : socket_(socket) {}

HttpConnection::~HttpConnection() {
  close();
}

bool HttpConnection::isValid() const {
  return socket_ >= 0;
}

bool HttpConnection::write(const char* bytes, size_t length) {
  if (socket_ < 0)
    return false;
  size_t sent = 0;
  while (sent < length) {
    ssize_t n = ::send(socket_, bytes + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void HttpConnection::setLimits(Clock::time_point deadline, const std::atomic<bool>* stop) {
  deadline_ = deadline;
  stop_ = stop;
}

bool HttpConnection::waitReadable() {
  while (true) {
    if (stop_ && stop_->load())
      return false;
    auto now = Clock::now();
    if (now >= deadline_)
      return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count();
    int slice = static_cast<int>(std::min<int64_t>(left + 1, stop_ ? kStopPollMs : left + 1));
    pollfd p{socket_, POLLIN, 0};
    int r = ::poll(&p, 1, slice);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      return false;
    if (r > 0)
      return true;
  }
}

bool HttpConnection::fill() {
  if (socket_ < 0 || !waitReadable())
    return false;
  char chunk[16384];
  ssize_t n;
  do {
    n = ::recv(socket_, chunk, sizeof(chunk), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0)
    return false;
  buffer_.erase(0, offset_);
  offset_ = 0;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

int64_t HttpConnection::read(char* out, size_t length) {
  if (socket_ < 0)
    return -1;
  if (length == 0)
    return 0;
  if (offset_ >= buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
    if (!waitReadable())
      return -1;
    ssize_t n;
    do {
      n = ::recv(socket_, out, length, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  size_t n = std::min(length, buffer_.size() - offset_);
  std::copy_n(buffer_.data() + offset_, n, out);
  offset_ += n;
  return static_cast<int64_t>(n);
}

std::string HttpConnection::readLine(bool asciiOnly, size_t maxLength) {
  std::string line;
  if (maxLength == 0)
    return line;
  while (true) {
    if (offset_ >= buffer_.size() && !fill())
      return std::string();
    unsigned char c = static_cast<unsigned char>(buffer_[offset_++]);
    if (c == '\r')
      continue;
    if (c == '\n')
      return line;
    if (asciiOnly && c >= 0x80)
      return std::string();
    line += static_cast<char>(c);
    if (line.size() >= maxLength)
      return line;
  }
}

void HttpConnection::close() {
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
}

int HttpConnection::release() {
  int socket = socket_;
  socket_ = -1;
  return socket;
}

// One connection whose request is still being read.
struct HttpServer::Reading {
  int socket;
  HttpConnection::Clock::time_point deadline;
  std::string received;
  bool ended = false;  // the peer closed (or the receive failed)
};

// One reply the peer has not taken whole yet.
struct HttpServer::Sending {
  int socket;
  HttpConnection::Clock::time_point deadline;
  std::string bytes;
  size_t sent = 0;
};

HttpServer::HttpServer()
    : notFoundReply_(HttpResponse(404, "text/plain", "404 not found").serialize()),
      badRequestReply_(HttpResponse(400, "text/plain", "400 bad request").serialize()),
      unavailableReply_(HttpResponse(503, "text/plain", "503 service unavailable").serialize()),
      timeoutReply_(HttpResponse(408, "text/plain", "408 request timeout").serialize()),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      sendWake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HttpServer::~HttpServer() {
  if (wake_ >= 0)
    ::close(wake_);
  if (sendWake_ >= 0)
    ::close(sendWake_);
}

void HttpServer::setHandler(RequestHandler handler) {
  handler_ = std::move(handler);
}

void HttpServer::shutdown() {
  LOG(INFO) << "[HttpServer] shutdown";
  stopRequested_.exchange(true);
  if (wake_ >= 0) {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
}

bool HttpServer::parseRequest(HttpRequest& request,
                              const std::shared_ptr<HttpConnection>& connection) {
  std::string requestLine = connection->readLine(true, kMaxLineLength);
  std::istringstream tokens(requestLine);
  std::string method, target;
  if (!(tokens >> method >> target))
    return false;
  request.method = method;
  auto q = target.find('?');
  if (q == std::string::npos) {
    request.path = target;
    request.query.clear();
  } else {
    request.path = target.substr(0, q);
    request.query = target.substr(q + 1);
  }

  while (true) {
    std::string line = connection->readLine(true, kMaxLineLength);
    if (line.empty())
      break;
    auto sep = line.find(": ");
    if (line.size() < 2 || sep == std::string::npos || sep == 0) {
      std::cerr << "Header missing : separator" << std::endl;
      return false;
    }
    request.header(line.substr(0, sep)) = line.substr(sep + 2);
  }

  auto it = request.headers.find("content-length");
  int64_t length = it == request.headers.end() ? 0 : leadingInteger(it->second);
  if (length > kMaxBodyLength)
    return false;
  if (length > 0) {
    // A body may arrive in several segments: read until it is whole, the peer closes
    // or the request's time runs out.
    std::string body(static_cast<size_t>(length), '\0');
    size_t got = 0;
    while (got < body.size()) {
      int64_t n = connection->read(body.data() + got, body.size() - got);
      if (n <= 0)
        break;
      got += static_cast<size_t>(n);
    }
    body.resize(got);
    request.body = std::move(body);
  }
  return true;
}

void HttpServer::handleRequest(std::shared_ptr<HttpServer> server,
                               std::shared_ptr<HttpConnection> connection,
                               HttpRequest request) {
  LOG(INFO) << "[HttpServer] handleRequest..." << threadIdText();
  if (!connection->isValid())
    return;
  if (server->handler_) {
    server->reply(connection, server->handler_(request).serialize());
    return;
  }
  LOG(WARNING) << "[HttpServer] no handler, server shutting down";
  server->reply(connection, server->notFoundReply_);
}

void HttpServer::reply(const std::shared_ptr<HttpConnection>& connection, std::string bytes) {
  {
    std::lock_guard lock(outboxMutex_);
    if (serving_) {
      outbox_.emplace_back(connection->release(), std::move(bytes));
      uint64_t one = 1;
      (void)!::write(sendWake_, &one, sizeof one);
      return;
    }
  }
  // The listening thread has ended: one blocking send, bounded by the send time-out.
  connection->write(bytes.data(), bytes.size());
  connection->close();
}

bool HttpServer::sendSome(Sending& sending) {
  while (sending.sent < sending.bytes.size()) {
    ssize_t n = ::send(sending.socket, sending.bytes.data() + sending.sent,
                       sending.bytes.size() - sending.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return false;
    if (n <= 0)
      break;
    sending.sent += static_cast<size_t>(n);
  }
  ::close(sending.socket);
  return true;
}

void HttpServer::startListening(std::string host, int port) {
  LOG(INFO) << "[HttpServer] startListening host:" << host << " port:" << port;
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) {
    LOG(ERROR) << "[HttpServer] could not create socket";
    return;
  }
  // On Linux SO_REUSEADDR never lets a second socket bind a port that one listens on:
  // it only lets a new server take the port over from connections left in TIME-WAIT.
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (host.empty())
    host = "127.0.0.1";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port & 0xffff));
  const bool literal = inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;

  bool bound = false;
  while (!stopped()) {
    int error = EADDRNOTAVAIL;
    if (literal) {
      if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        bound = true;
        break;
      }
      error = errno;
    }
    LOG(WARNING) << "[HttpServer] bind to " << host << ":" << port << " failed (WSA error "
                 << error << "), retrying in 5 seconds...";
    for (int i = 0; i < kBindRetryPauses && !stopped(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
  }

  if (bound && !stopped()) {
    if (::listen(listener, kListenBacklog) == 0) {
      sockaddr_in actual{};
      socklen_t len = sizeof(actual);
      if (getsockname(listener, reinterpret_cast<sockaddr*>(&actual), &len) == 0)
        boundPort_.store(ntohs(actual.sin_port));
      LOG(INFO) << "[HttpServer] Waiting for incoming connections..." << threadIdText();
      serve(listener);
    } else {
      LOG(ERROR) << "[HttpServer] listen on " << host << ":" << port << " failed (error "
                 << errno << ")";
    }
  }
  LOG(INFO) << "[HttpServer] listen loop shutdown";
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
}

void HttpServer::serve(int listener) {
  using Clock = HttpConnection::Clock;
  {
    std::lock_guard lock(outboxMutex_);
    serving_ = true;
  }
  std::thread sender([this] { sendLoop(); });
  std::list<Reading> readings;
  std::vector<pollfd> fds;
  std::vector<std::list<Reading>::iterator> polled;
  while (!stopped()) {
    fds.clear();
    polled.clear();
    fds.push_back({listener, POLLIN, 0});
    fds.push_back({wake_, POLLIN, 0});
    Clock::time_point next = Clock::now() + std::chrono::milliseconds(kSelectTimeoutMs);
    for (auto it = readings.begin(); it != readings.end(); ++it) {
      fds.push_back({it->socket, POLLIN, 0});
      polled.push_back(it);
      next = std::min(next, it->deadline);
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait, 0)));
    if (r < 0) {
      if (errno != EINTR) {
        LOG(WARNING) << "[HttpServer] socket select failed";
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
      }
      continue;
    }
    if (stopped())
      break;
    for (size_t i = 0; i < polled.size(); ++i) {
      if (fds[i + 2].revents != 0 && receive(*polled[i]))
        readings.erase(polled[i]);
    }
    // Incomplete at its deadline: answered 408, never handed on.
    const Clock::time_point now = Clock::now();
    for (auto it = readings.begin(); it != readings.end();) {
      if (now < it->deadline) {
        ++it;
        continue;
      }
      LOG(WARNING) << "[HttpServer] request not complete in time";
      sendReply(it->socket, timeoutReply_);
      ::close(it->socket);
      it = readings.erase(it);
    }
    if (!(fds[0].revents & POLLIN))
      continue;
    for (int i = 0; i < kAcceptsPerWake; ++i) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
          LOG(WARNING) << "[HttpServer] socket accept failed";
        break;
      }
      if (stopped()) {
        ::close(fd);
        break;
      }
      timeval tv{kSocketTimeoutMs / 1000, (kSocketTimeoutMs % 1000) * 1000};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      readings.push_back(
          {fd, Clock::now() + std::chrono::milliseconds(kSocketTimeoutMs), std::string(), false});
      // The request often came with the connection.
      if (receive(readings.back()))
        readings.pop_back();
    }
  }
  // Requests still being read when the server stops.
  for (Reading& reading : readings) {
    sendReply(reading.socket, unavailableReply_);
    ::close(reading.socket);
  }
  {
    std::lock_guard lock(outboxMutex_);
    serving_ = false;
  }
  uint64_t one = 1;
  (void)!::write(sendWake_, &one, sizeof one);
  sender.join();
}

void HttpServer::sendLoop() {
  using Clock = HttpConnection::Clock;
  std::list<Sending> sendings;
  std::vector<pollfd> fds;
  std::vector<std::list<Sending>::iterator> polled;
  std::vector<std::pair<int, std::string>> replies;
  bool serving = true;
  while (serving) {
    fds.clear();
    polled.clear();
    fds.push_back({sendWake_, POLLIN, 0});
    Clock::time_point next = Clock::now() + std::chrono::milliseconds(kSelectTimeoutMs);
    for (auto it = sendings.begin(); it != sendings.end(); ++it) {
      fds.push_back({it->socket, POLLOUT, 0});
      polled.push_back(it);
      next = std::min(next, it->deadline);
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait, 0))) < 0)
      continue;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      (void)!::read(sendWake_, &count, sizeof count);
    }
    {
      std::lock_guard lock(outboxMutex_);
      replies.swap(outbox_);
      serving = serving_;
    }
    for (auto& [socket, bytes] : replies) {
      Sending sending{socket, Clock::now() + std::chrono::milliseconds(kSocketTimeoutMs),
                      std::move(bytes), 0};
      if (!sendSome(sending))
        sendings.push_back(std::move(sending));
    }
    replies.clear();
    for (size_t i = 0; i < polled.size(); ++i) {
      if (fds[i + 1].revents != 0 && sendSome(*polled[i]))
        sendings.erase(polled[i]);
    }
    // A reply the peer has not taken within the send time-out is given up.
    const Clock::time_point now = Clock::now();
    for (auto it = sendings.begin(); it != sendings.end();) {
      if (now < it->deadline) {
        ++it;
        continue;
      }
      ::close(it->socket);
      it = sendings.erase(it);
    }
  }
  // The server stopped: what is left gets what fits without waiting.
  for (Sending& sending : sendings) {
    if (!sendSome(sending))
      ::close(sending.socket);
  }
}

bool HttpServer::receive(Reading& reading) {
  char chunk[16384];
  bool arrived = false;
  while (!reading.ended) {
    ssize_t n = ::recv(reading.socket, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    if (n <= 0) {
      reading.ended = true;
      break;
    }
    reading.received.append(chunk, static_cast<size_t>(n));
    arrived = true;
    if (reading.received.size() > kMaxRequestBytes)
      break;
  }
  if (!arrived && !reading.ended)
    return false;
  auto fail = [&] {
    LOG(WARNING) << "[HttpServer] request parse failed";
    sendReply(reading.socket, badRequestReply_);
    ::close(reading.socket);
    return true;
  };
  if (reading.received.size() > kMaxRequestBytes)
    return fail();
  auto bytes = std::make_shared<ReceivedBytes>(reading.received);
  HttpRequest request;
  const bool parsed = parseRequest(request, bytes);
  if (bytes->starved() && !reading.ended)
    return false;  // more is on its way
  if (!parsed)
    return fail();
  dispatch(reading.socket, std::move(request));
  return true;
}

void HttpServer::dispatch(int socket, HttpRequest request) {
  // The reply is written on the renderer thread with blocking sends (bounded by the
  // send time-out).
  fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) & ~O_NONBLOCK);
  auto connection = std::make_shared<HttpConnection>(socket);
  if (stopped()) {
    connection->write(unavailableReply_.data(), unavailableReply_.size());
    connection->close();
    return;
  }
  auto self = shared_from_this();
  auto task = [self, connection, request = std::move(request)]() mutable {
    HttpServer::handleRequest(self, connection, std::move(request));
  };
  if (!CefPostTask(TID_RENDERER, std::move(task)))
    LOG(ERROR) << "[HttpServer] failed to post handleRequest to renderer thread";
}
