// Request reading keeps the wire rules of the local web API (8192-byte lines, 51200-byte
// bodies, one request per connection). The listening thread polls the listener and every
// connection still being read: bytes are gathered per connection and parsed once they
// can form the whole request, so a slow client holds neither other clients nor a stop.
#include "player/renderer/http_server.h"

#include <algorithm>
#include <list>
#include <vector>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "common/logger.h"
#include "engine/ascii_case.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"

namespace {

constexpr int kSelectTimeoutMs = 1000;
constexpr int kStopPollMs = 100;
constexpr int kBindRetryPauses = 50;  // of 100 ms each
constexpr int kAcceptsPerWake = 64;

// One line without CR and LF, at most `maxLength` bytes, from the bytes `next` gives
// (false when none comes); the empty line when none comes or, with `asciiOnly`, on a
// byte of 0x80 or above.
template <class Next>
std::string readLineFrom(bool asciiOnly, size_t maxLength, Next next) {
  std::string line;
  if (maxLength == 0)
    return line;
  unsigned char c;
  while (true) {
    if (!next(c))
      return std::string();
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
    return readLineFrom(asciiOnly, maxLength, [this](unsigned char& c) {
      if (offset_ >= bytes_.size()) {
        starved_ = true;
        return false;
      }
      c = static_cast<unsigned char>(bytes_[offset_++]);
      return true;
    });
  }

 private:
  std::string_view bytes_;
  size_t offset_ = 0;
  bool starved_ = false;
};

void sendReply(platform::Socket& socket, const std::string& reply) {
  // A short ready reply fits the socket's send buffer; one that does not is cut short.
  socket.sendNow(reply.data(), reply.size());
}

bool isBlank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Appends a header value as it may go on the wire: CR and LF would end the header line
// and let page-supplied text forge headers of its own.
void appendWireValue(std::string& out, const std::string& value) {
  for (char c : value) {
    if (c != '\r' && c != '\n')
      out += c;
  }
}

// The C library's reading of a signed decimal prefix: leading blanks and a sign, stops
// at the first other character, 0 when no digit was read.
int64_t leadingInteger(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

std::string& HttpMessage::header(const std::string& name) {
  std::string key = ascii::toLower(name);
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
  size_t length = 16 + body.size();
  for (const auto& [name, value] : headers)
    length += name.size() + value.size() + 4;
  std::string out;
  out.reserve(length);
  out += "HTTP/1.1 ";
  out += std::to_string(statusCode);
  out += "\r\n";
  for (const auto& [name, value] : headers) {
    const size_t start = out.size();
    appendWireValue(out, name);
    out += ": ";
    const size_t valueStart = out.size();
    appendWireValue(out, value);
    if (out.size() == valueStart) {
      out.resize(start);
      continue;
    }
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
  return socket_.valid();
}

bool HttpConnection::write(const char* bytes, size_t length) {
  if (!socket_.valid())
    return false;
  size_t sent = 0;
  while (sent < length) {
    int64_t n = socket_.send(bytes + sent, length - sent);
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
    platform::PollSet set;
    set.addReadable(socket_.fd());
    int r = set.wait(slice);
    if (r < 0)
      return false;
    if (r > 0)
      return true;
  }
}

bool HttpConnection::fill() {
  if (!socket_.valid() || !waitReadable())
    return false;
  char chunk[16384];
  int64_t n = socket_.receive(chunk, sizeof(chunk));
  if (n <= 0)
    return false;
  buffer_.erase(0, offset_);
  offset_ = 0;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

int64_t HttpConnection::read(char* out, size_t length) {
  if (!socket_.valid())
    return -1;
  if (length == 0)
    return 0;
  if (offset_ >= buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
    if (!waitReadable())
      return -1;
    int64_t n = socket_.receive(out, length);
    return n < 0 ? -1 : n;
  }
  size_t n = std::min(length, buffer_.size() - offset_);
  std::copy_n(buffer_.data() + offset_, n, out);
  offset_ += n;
  return static_cast<int64_t>(n);
}

std::string HttpConnection::readLine(bool asciiOnly, size_t maxLength) {
  return readLineFrom(asciiOnly, maxLength, [this](unsigned char& c) {
    if (offset_ >= buffer_.size() && !fill())
      return false;
    c = static_cast<unsigned char>(buffer_[offset_++]);
    return true;
  });
}

void HttpConnection::close() {
  socket_.close();
}

int HttpConnection::release() {
  return socket_.release();
}

// One connection whose request is still being read.
struct HttpServer::Reading {
  platform::Socket socket;
  HttpConnection::Clock::time_point deadline;
  std::string received;
  bool ended = false;  // the peer closed, the receive failed or the deadline passed
};

// One reply the peer has not taken whole yet.
struct HttpServer::Sending {
  platform::Socket socket;
  HttpConnection::Clock::time_point deadline;
  std::string bytes;
  size_t sent = 0;
};

HttpServer::HttpServer()
    : notFoundReply_(HttpResponse(404, "text/plain", "404 not found").serialize()),
      badRequestReply_(HttpResponse(400, "text/plain", "400 bad request").serialize()),
      unavailableReply_(HttpResponse(503, "text/plain", "503 service unavailable").serialize()) {}

HttpServer::~HttpServer() = default;

void HttpServer::setHandler(RequestHandler handler) {
  CEF_REQUIRE_RENDERER_THREAD();
  handler_ = std::move(handler);
}

void HttpServer::shutdown() {
  LOG(INFO) << "[HttpServer] shutdown";
  stopRequested_.exchange(true);
  wake_.signal();
}

bool HttpServer::parseRequest(HttpRequest& request,
                              const std::shared_ptr<HttpConnection>& connection) {
  const std::string requestLine = connection->readLine(true, kMaxLineLength);
  // The first two tokens between blanks.
  std::string_view rest(requestLine);
  auto token = [&rest] {
    size_t begin = 0;
    while (begin < rest.size() && isBlank(rest[begin]))
      ++begin;
    size_t end = begin;
    while (end < rest.size() && !isBlank(rest[end]))
      ++end;
    std::string_view found = rest.substr(begin, end - begin);
    rest.remove_prefix(end);
    return found;
  };
  const std::string_view method = token();
  const std::string target(token());
  if (target.empty())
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

void HttpServer::handleRequest(const std::shared_ptr<HttpServer>& server,
                               const std::shared_ptr<HttpConnection>& connection,
                               const HttpRequest& request) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[HttpServer] handleRequest..." << Logger::threadIdText();
  if (!connection->isValid())
    return;
  if (server->handler_) {
    // A copy: the handler may clear or replace the server's own while it runs.
    const RequestHandler handler = server->handler_;
    server->reply(connection, handler(request).serialize());
    return;
  }
  LOG(WARNING) << "[HttpServer] no handler, server shutting down";
  server->reply(connection, server->notFoundReply_);
}

void HttpServer::reply(const std::shared_ptr<HttpConnection>& connection, std::string bytes) {
  platform::Socket socket(connection->release());
  // Most replies fit the socket's send buffer: they go out here, at once.
  size_t sent = 0;
  bool failed = false;
  while (sent < bytes.size()) {
    const int64_t n = socket.sendNow(bytes.data() + sent, bytes.size() - sent);
    if (n == platform::Socket::kWouldBlock)
      break;
    if (n <= 0) {
      failed = true;
      break;
    }
    sent += static_cast<size_t>(n);
  }
  if (failed || sent == bytes.size())
    return;  // closed here
  bytes.erase(0, sent);
  {
    std::lock_guard lock(outboxMutex_);
    if (serving_) {
      // The sending thread sends the rest; it takes the whole outbox at each wake, so
      // only a first entry needs to wake it.
      const bool wake = outbox_.empty();
      outbox_.emplace_back(std::move(socket), std::move(bytes));
      if (wake)
        sendWake_.signal();
      return;
    }
  }
  // The listening thread has ended: the rest with blocking sends, bounded by the send
  // time-out.
  socket.setBlocking(true);
  HttpConnection blocking(socket.release());
  blocking.write(bytes.data(), bytes.size());
}

bool HttpServer::sendSome(Sending& sending) {
  while (sending.sent < sending.bytes.size()) {
    int64_t n = sending.socket.sendNow(sending.bytes.data() + sending.sent,
                                       sending.bytes.size() - sending.sent);
    if (n == platform::Socket::kWouldBlock)
      return false;
    if (n <= 0)
      break;
    sending.sent += static_cast<size_t>(n);
  }
  sending.socket.close();
  return true;
}

void HttpServer::startListening(std::string host, int port) {
  LOG(INFO) << "[HttpServer] startListening host:" << host << " port:" << port;
  platform::Socket listener = platform::Socket::tcp();
  if (!listener.valid()) {
    LOG(ERROR) << "[HttpServer] could not create socket";
    return;
  }
  // On Linux SO_REUSEADDR never lets a second socket bind a port that one listens on:
  // it only lets a new server take the port over from connections left in TIME-WAIT.
  listener.setReuseAddress();
  if (host.empty())
    host = "127.0.0.1";

  bool bound = false;
  while (!stopped()) {
    int error = listener.bind(host, static_cast<uint16_t>(port & 0xffff));
    if (error == 0) {
      bound = true;
      break;
    }
    LOG(WARNING) << "[HttpServer] bind to " << host << ":" << port << " failed (WSA error " << error
                 << "), retrying in 5 seconds...";
    for (int i = 0; i < kBindRetryPauses && !stopped(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
  }

  if (bound && !stopped()) {
    // Accepted sockets take these from the listener.
    listener.setTimeouts(kSocketTimeoutMs);
    listener.setNoDelay();
    if (listener.listen()) {
      if (uint16_t actual = listener.localPort())
        boundPort_.store(actual);
      LOG(INFO) << "[HttpServer] Waiting for incoming connections..." << Logger::threadIdText();
      serve(listener);
    } else {
      LOG(ERROR) << "[HttpServer] listen on " << host << ":" << port << " failed (error " << errno
                 << ")";
    }
  }
  LOG(INFO) << "[HttpServer] listen loop shutdown";
  listener.shutdown();
}

void HttpServer::serve(platform::Socket& listener) {
  using Clock = HttpConnection::Clock;
  {
    std::lock_guard lock(outboxMutex_);
    serving_ = true;
  }
  std::thread sender([this] { sendLoop(); });
  std::list<Reading> readings;
  platform::PollSet fds;
  std::vector<std::list<Reading>::iterator> polled;
  Clock::time_point acceptPausedUntil;
  while (!stopped()) {
    fds.clear();
    polled.clear();
    fds.addReadable(wake_.fd());
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start + std::chrono::milliseconds(kSelectTimeoutMs);
    const bool accepting = start >= acceptPausedUntil;
    size_t listening = 0;
    if (accepting)
      listening = fds.addReadable(listener.fd());
    else
      next = std::min(next, acceptPausedUntil);
    const size_t first = accepting ? 2 : 1;  // after the wake event and the listener
    for (auto it = readings.begin(); it != readings.end(); ++it) {
      fds.addReadable(it->socket.fd());
      polled.push_back(it);
      next = std::min(next, it->deadline);
    }
    if (fds.waitUntil(next) < 0) {
      LOG(WARNING) << "[HttpServer] socket select failed";
      std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
      continue;
    }
    if (stopped())
      break;
    for (size_t i = 0; i < polled.size(); ++i) {
      if (fds.woke(first + i) && receive(*polled[i]))
        readings.erase(polled[i]);
    }
    // At its deadline a request is taken with what arrived.
    const Clock::time_point now = Clock::now();
    for (auto it = readings.begin(); it != readings.end();) {
      if (now < it->deadline) {
        ++it;
        continue;
      }
      it->ended = true;
      receive(*it);
      it = readings.erase(it);
    }
    if (!accepting || !fds.readable(listening))
      continue;
    for (int i = 0; i < kAcceptsPerWake; ++i) {
      bool failed = false;
      bool exhausted = false;
      platform::Socket socket = listener.accept(failed, &exhausted);
      if (!socket.valid()) {
        if (failed)
          LOG(WARNING) << "[HttpServer] socket accept failed";
        if (exhausted)
          acceptPausedUntil = Clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
        break;
      }
      if (stopped())
        break;
      readings.push_back({std::move(socket),
                          Clock::now() + std::chrono::milliseconds(kSocketTimeoutMs), std::string(),
                          false});
      // The request often came with the connection.
      if (receive(readings.back())) {
        readings.pop_back();
      } else if (readings.size() > kMaxReadings) {
        sendReply(readings.front().socket, unavailableReply_);
        readings.pop_front();
      }
    }
  }
  // Requests still being read when the server stops.
  for (Reading& reading : readings)
    sendReply(reading.socket, unavailableReply_);
  readings.clear();
  {
    std::lock_guard lock(outboxMutex_);
    serving_ = false;
  }
  sendWake_.signal();
  sender.join();
}

void HttpServer::sendLoop() {
  using Clock = HttpConnection::Clock;
  std::list<Sending> sendings;
  platform::PollSet fds;
  std::vector<std::list<Sending>::iterator> polled;
  std::vector<std::pair<platform::Socket, std::string>> replies;
  bool serving = true;
  while (serving) {
    fds.clear();
    polled.clear();
    const size_t woken = fds.addReadable(sendWake_.fd());
    Clock::time_point next = Clock::now() + std::chrono::milliseconds(kSelectTimeoutMs);
    for (auto it = sendings.begin(); it != sendings.end(); ++it) {
      fds.addWritable(it->socket.fd());
      polled.push_back(it);
      next = std::min(next, it->deadline);
    }
    if (fds.waitUntil(next) < 0)
      continue;
    if (fds.readable(woken))
      sendWake_.drain();
    {
      std::lock_guard lock(outboxMutex_);
      replies.swap(outbox_);
      serving = serving_;
    }
    for (auto& [socket, bytes] : replies) {
      Sending sending{std::move(socket), Clock::now() + std::chrono::milliseconds(kSocketTimeoutMs),
                      std::move(bytes), 0};
      if (!sendSome(sending))
        sendings.push_back(std::move(sending));
    }
    replies.clear();
    for (size_t i = 0; i < polled.size(); ++i) {
      if (fds.woke(i + 1) && sendSome(*polled[i]))
        sendings.erase(polled[i]);
    }
    // A reply the peer has not taken within the send time-out is given up.
    const Clock::time_point now = Clock::now();
    for (auto it = sendings.begin(); it != sendings.end();) {
      if (now < it->deadline) {
        ++it;
        continue;
      }
      it = sendings.erase(it);
    }
  }
  // The server stopped: what is left gets what fits without waiting.
  for (Sending& sending : sendings)
    sendSome(sending);
  sendings.clear();
}

bool HttpServer::receive(Reading& reading) {
  char chunk[16384];
  bool arrived = false;
  while (!reading.ended) {
    int64_t n = reading.socket.receiveNow(chunk, sizeof chunk);
    if (n == platform::Socket::kWouldBlock)
      break;
    if (n <= 0) {
      reading.ended = true;
      break;
    }
    reading.received.append(chunk, static_cast<size_t>(n));
    arrived = true;
    // A short read took what was there: parse before asking again.
    if (reading.received.size() > kMaxRequestBytes || static_cast<size_t>(n) < sizeof chunk)
      break;
  }
  if (!arrived && !reading.ended)
    return false;
  auto fail = [&] {
    LOG(WARNING) << "[HttpServer] request parse failed";
    sendReply(reading.socket, badRequestReply_);
    reading.socket.close();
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
  dispatch(std::move(reading.socket), std::move(request));
  return true;
}

void HttpServer::dispatch(platform::Socket socket, HttpRequest request) {
  if (stopped()) {
    sendReply(socket, unavailableReply_);
    return;
  }
  auto connection = std::make_shared<HttpConnection>(socket.release());
  auto self = shared_from_this();
  auto task = [self, connection, request = std::move(request)] {
    HttpServer::handleRequest(self, connection, request);
  };
  if (!CefPostTask(TID_RENDERER, std::move(task)))
    LOG(ERROR) << "[HttpServer] failed to post handleRequest to renderer thread";
}
