// Request reading keeps the wire rules of the local web API (8192-byte lines, 51200-byte
// bodies, one request per connection) but bounds a whole request by the socket time-out
// and by the stop flag, so a slow client can neither hold the listener nor a stop.
#include "player/renderer/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

HttpServer::HttpServer()
    : notFoundReply_(HttpResponse(404, "text/plain", "404 not found").serialize()),
      badRequestReply_(HttpResponse(400, "text/plain", "400 bad request").serialize()),
      unavailableReply_(HttpResponse(503, "text/plain", "503 service unavailable").serialize()) {}

void HttpServer::setHandler(RequestHandler handler) {
  handler_ = std::move(handler);
}

void HttpServer::shutdown() {
  LOG(INFO) << "[HttpServer] shutdown";
  stopRequested_.exchange(true);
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
    std::string reply = server->handler_(request).serialize();
    connection->write(reply.data(), reply.size());
    connection->close();
    return;
  }
  LOG(WARNING) << "[HttpServer] no handler, server shutting down";
  connection->write(server->notFoundReply_.data(), server->notFoundReply_.size());
  connection->close();
}

void HttpServer::startListening(std::string host, int port) {
  LOG(INFO) << "[HttpServer] startListening host:" << host << " port:" << port;
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    LOG(ERROR) << "[HttpServer] could not create socket";
    return;
  }
  // No SO_REUSEADDR: no other socket may bind the same address and port.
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

  if (bound && !stopped() && ::listen(listener, 3) == 0) {
    sockaddr_in actual{};
    socklen_t len = sizeof(actual);
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&actual), &len) == 0)
      boundPort_.store(ntohs(actual.sin_port));
    LOG(INFO) << "[HttpServer] Waiting for incoming connections..." << threadIdText();
    while (!stopped()) {
      pollfd p{listener, POLLIN, 0};
      int r = ::poll(&p, 1, kSelectTimeoutMs);
      if (r < 0) {
        if (errno != EINTR)
          LOG(WARNING) << "[HttpServer] socket select failed";
        continue;
      }
      if (r == 0)
        continue;
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        LOG(WARNING) << "[HttpServer] socket accept failed";
        continue;
      }
      timeval tv{kSocketTimeoutMs / 1000, (kSocketTimeoutMs % 1000) * 1000};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
      auto connection = std::make_shared<HttpConnection>(fd);
      if (stopped())
        break;
      connection->setLimits(
          HttpConnection::Clock::now() + std::chrono::milliseconds(kSocketTimeoutMs),
          &stopRequested_);
      HttpRequest request;
      if (!parseRequest(request, connection)) {
        if (stopped()) {
          // Reading was cut short by the stop, not by the client.
          connection->write(unavailableReply_.data(), unavailableReply_.size());
        } else {
          LOG(WARNING) << "[HttpServer] request parse failed";
          connection->write(badRequestReply_.data(), badRequestReply_.size());
        }
        connection->close();
        continue;
      }
      if (stopped()) {
        connection->write(unavailableReply_.data(), unavailableReply_.size());
        connection->close();
        continue;
      }
      auto self = shared_from_this();
      auto task = [self, connection, request = std::move(request)]() mutable {
        HttpServer::handleRequest(self, connection, std::move(request));
      };
      if (!CefPostTask(TID_RENDERER, std::move(task)))
        LOG(ERROR) << "[HttpServer] failed to post handleRequest to renderer thread";
    }
  }
  LOG(INFO) << "[HttpServer] listen loop shutdown";
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
}
