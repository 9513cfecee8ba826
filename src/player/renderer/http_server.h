// A small HTTP/1.1 server for the local web API. One listening thread accepts
// connections and reads their requests side by side, at most kMaxReadings at once, each
// within its own deadline, and hands every request to the renderer thread, where the
// request handler builds the response. The renderer thread sends what the socket takes
// at once (most replies) and closes the connection (every reply says "connection:
// close"); a sending thread of the server sends the rest of a longer one. At its deadline a
// request is taken as it stands: without a whole request line it is answered 400, else
// it is served with the headers and body that arrived.
//
// Threads: startListening runs on its own thread (and runs the sending thread);
// setHandler and handleRequest run on the renderer thread; shutdown may be called from
// any thread. The threads share the stop flag, the replies waiting to be sent (under a
// mutex) and the descriptors that wake the listening and sending threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/socket.h"

// Headers (lower-cased names, byte-wise order) and body of a request or response.
struct HttpMessage {
  // At most this many header names; further new names share the overflow slot.
  static constexpr size_t kMaxHeaders = 30;

  // The value slot of `name` (lower-cased first), created empty when missing.
  std::string& header(const std::string& name);

  std::map<std::string, std::string> headers;
  std::string body;
};

struct HttpRequest : HttpMessage {
  std::string path;
  std::string query;
  std::string method;
};

struct HttpResponse : HttpMessage {
  HttpResponse() = default;
  // Sets status and body and the headers server, connection, content-type and
  // content-length.
  HttpResponse(uint32_t status, const std::string& contentType, const std::string& body);

  // The reply as sent: status line, non-empty headers in map order, blank line, body.
  std::string serialize() const;

  uint32_t statusCode = 0;
};

// One accepted TCP socket. Reads share one buffer, so a line read may leave bytes
// of the body behind for the next read.
class HttpConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes ownership of `socket`.
  explicit HttpConnection(int socket = -1);
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  virtual ~HttpConnection();

  virtual bool isValid() const;
  // One send of the whole buffer; true when it did not fail.
  virtual bool write(const char* bytes, size_t length);
  // Up to `length` bytes; the count received, 0 when the peer closed, -1 on error,
  // time-out or stop.
  virtual int64_t read(char* buffer, size_t length);
  // One line without CR and LF, at most `maxLength` bytes; the empty line on failure
  // or, with `asciiOnly`, on a byte of 0x80 or above.
  virtual std::string readLine(bool asciiOnly, size_t maxLength);
  virtual void close();
  // Gives the socket up without closing it (the caller owns it then); -1 when none.
  int release();

  // Every receive ends at `deadline` or as soon as `*stop` becomes true.
  void setLimits(Clock::time_point deadline, const std::atomic<bool>* stop);

 private:
  // Waits until the socket is readable; false on time-out, stop or error.
  bool waitReadable();
  // Refills the buffer with one receive; false when nothing came.
  bool fill();

  platform::Socket socket_;
  std::string buffer_;
  size_t offset_ = 0;
  Clock::time_point deadline_ = Clock::time_point::max();
  const std::atomic<bool>* stop_ = nullptr;
};

class HttpServer : public std::enable_shared_from_this<HttpServer> {
 public:
  using RequestHandler = std::function<HttpResponse(const HttpRequest&)>;

  // Longest request line or header line.
  static constexpr size_t kMaxLineLength = 8192;
  // Largest accepted request body.
  static constexpr int64_t kMaxBodyLength = 51200;
  // Receive and send time-out of an accepted socket; also the most that reading one
  // whole request may take.
  static constexpr int kSocketTimeoutMs = 10000;
  // Most bytes held for one request while it is read; a longer one is refused (400).
  static constexpr size_t kMaxRequestBytes = 64 * kMaxLineLength + kMaxBodyLength;
  // Most requests read side by side: a connection accepted beyond them makes the one
  // read longest be answered 503 and closed, so idle clients cannot use up the
  // process's descriptors.
  static constexpr size_t kMaxReadings = 256;
  // Pause of the accepting after an accept failed for want of descriptors or memory
  // (the waiting connection keeps the listener readable); the readings go on.
  static constexpr int kAcceptPauseMs = 1000;

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Renderer thread. An empty handler clears it.
  void setHandler(RequestHandler handler);
  // Body of the listening thread: binds (retrying every 5 s), then accepts and reads
  // requests until shutdown. Only the low 16 bits of `port` are used; an empty host
  // means 127.0.0.1.
  void startListening(std::string host, int port);
  // Any thread. Sets the stop flag and wakes the listening thread, which answers the
  // requests it is still reading with 503 and ends.
  void shutdown();
  // The port the listening socket is bound to, 0 before the bind.
  int boundPort() const { return boundPort_.load(); }

  // Renderer thread: answers one parsed request (what does not go out at once follows
  // on the sending thread while the server serves, else from here).
  static void handleRequest(const std::shared_ptr<HttpServer>& server,
                            const std::shared_ptr<HttpConnection>& connection,
                            const HttpRequest& request);
  // Listening thread: reads one request; false when it is malformed.
  static bool parseRequest(HttpRequest& request, const std::shared_ptr<HttpConnection>& connection);

  const std::string& notFoundReply() const { return notFoundReply_; }
  const std::string& badRequestReply() const { return badRequestReply_; }
  const std::string& unavailableReply() const { return unavailableReply_; }

 private:
  struct Reading;
  struct Sending;

  bool stopped() const { return stopRequested_.load(); }
  // Listening thread: serves the bound socket until the stop.
  void serve(platform::Socket& listener);
  // Sending thread (started and joined by serve): sends the replies, each within the
  // send time-out, without one slow reader holding the others.
  void sendLoop();
  // Takes what arrived on `reading`; true when it is done with (answered or handed on).
  // Once the reading has ended (peer closed, or its deadline passed) the request is
  // taken as it stands.
  bool receive(Reading& reading);
  // Hands a whole request to the renderer thread.
  void dispatch(platform::Socket socket, HttpRequest request);
  // Renderer thread: sends `reply` on `connection` and closes it; what the socket does
  // not take at once goes on through the sending thread while the server serves.
  void reply(const std::shared_ptr<HttpConnection>& connection, std::string reply);
  // Sending thread: sends what it can of `sending` without waiting; true when it is
  // done with (all sent, or failed) and closed.
  static bool sendSome(Sending& sending);

  const std::string notFoundReply_;
  const std::string badRequestReply_;
  const std::string unavailableReply_;
  platform::WakeEvent wake_;      // signalled by shutdown
  platform::WakeEvent sendWake_;  // signalled by reply and at the end of serve

  std::mutex outboxMutex_;
  bool serving_ = false;                                          // guarded by outboxMutex_
  std::vector<std::pair<platform::Socket, std::string>> outbox_;  // guarded by outboxMutex_
  std::atomic<bool> stopRequested_{false};
  std::atomic<int> boundPort_{0};
  RequestHandler handler_;
};
