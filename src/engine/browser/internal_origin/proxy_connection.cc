// ProxyConnection: the CONNECT handshake, TLS termination and the HTTP/1.1 request loop.
// Requests are read one at a time: the next head is parsed only once the answer to the
// previous one has gone out, so pipelined requests wait in the input buffer.
#include "engine/browser/internal_origin/proxy_connection.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "engine/ascii_case.h"
#include "engine/browser/internal_origin/gio_async_call.h"
#include "engine/cef_task.h"
#include "engine/engine_log.h"

namespace engine {

namespace {

// One read's worth of bytes. The head limit below is tested while the blank line is still missing,
// so inBuf_ can reach 65,536 bytes plus one more chunk, 131,072 in all, before a request is
// refused.
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxHead = 64 * 1024;

bool isCancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// A server connection with no certificate database. The database only serves to check
// client certificates, which the proxy never asks for; left unset, each connection
// would read and parse the system's whole trust store (milliseconds per connection).
GIOStream* newServerConnection(GIOStream* base, GTlsCertificate* certificate, GError** error) {
  GType type = g_tls_backend_get_server_connection_type(g_tls_backend_get_default());
  if (type == G_TYPE_INVALID)
    return g_tls_server_connection_new(base, certificate, error);
  return static_cast<GIOStream*>(g_initable_new(type, nullptr, error, "base-io-stream", base,
                                                "certificate", certificate, "database", nullptr,
                                                nullptr));
}

}  // namespace

// Takes its own reference to both GObjects, which the destructor drops. readChunk_ gets its full
// size here and must not be resized later, because GIO writes into its memory while a read is
// pending.
ProxyConnection::ProxyConnection(GSocketConnection* connection,
                                 GTlsCertificate* certificate,
                                 std::set<std::string> internalHosts,
                                 ResolverSource resolverSource,
                                 std::function<void(ProxyConnection*)> onClosed)
    : socket_(G_SOCKET_CONNECTION(g_object_ref(connection))),
      certificate_(G_TLS_CERTIFICATE(g_object_ref(certificate))),
      internalHosts_(std::move(internalHosts)),
      resolverSource_(std::move(resolverSource)),
      onClosed_(std::move(onClosed)),
      cancellable_(g_cancellable_new()),
      readChunk_(kReadChunk) {}

ProxyConnection::~ProxyConnection() {
  // stream_ stays null when TLS never came up, hence the clear that accepts null; the other three
  // are set by the constructor.
  g_clear_object(&stream_);
  g_object_unref(cancellable_);
  g_object_unref(certificate_);
  g_object_unref(socket_);
}

// Until stream_ is set this is the raw socket, afterwards the decrypted side of TLS, so readMore()
// serves the CONNECT head and the requests alike.
GInputStream* ProxyConnection::input() const {
  return g_io_stream_get_input_stream(stream_ ? stream_ : G_IO_STREAM(socket_));
}

GOutputStream* ProxyConnection::output() const {
  return g_io_stream_get_output_stream(stream_ ? stream_ : G_IO_STREAM(socket_));
}

void ProxyConnection::start() {
  readMore();
}

void ProxyConnection::close() {
  if (step_ == Step::Closed)
    return;
  CefRefPtr<ProxyConnection> keep(this);  // onClosed may drop the last other reference
  // The step changes before anything is cancelled: the calls below may come back into close() or
  // responseEnded(), which then return at once. The new generation makes a resolver answer still
  // on its way stale.
  step_ = Step::Closed;
  ++generation_;
  g_cancellable_cancel(cancellable_);
  if (auto response = std::move(response_))
    response->cancel();
  request_ = nullptr;
  g_socket_close(g_socket_connection_get_socket(socket_), nullptr);
  // The tunnel's end callback holds a reference to this connection, which in turn holds the
  // tunnel. ProxyTunnel::close() drops that callback, so the two can be freed.
  if (auto tunnel = std::move(tunnel_))
    tunnel->close();
  if (auto onClosed = std::move(onClosed_))
    onClosed(this);
}

// At most one read may be pending, as all reads share readChunk_. This holds because each handler
// either asks for more bytes once or moves on to a write or the resolver.
void ProxyConnection::readMore() {
  g_input_stream_read_async(input(), readChunk_.data(), readChunk_.size(), G_PRIORITY_DEFAULT,
                            cancellable_, gioCompletion<&ProxyConnection::onRead>,
                            holdForCall(this));
}

void ProxyConnection::onRead(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  // The finish call comes before the check for Closed, because it also hands over the error of a
  // cancelled read, which must be freed.
  gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (step_ == Step::Closed) {
    g_clear_error(&error);
    return;
  }
  // Zero is the end of the stream and leaves error null; a negative count comes with an error. A
  // failure in RequestHead is not logged, since that step includes the idle wait between two
  // requests, where clients commonly drop the connection.
  if (got <= 0) {
    if (error && !isCancelled(error) && step_ != Step::RequestHead)
      ENGINE_LOG(VERBOSE) << "[InternalOriginProxy] read failed: " << error->message;
    g_clear_error(&error);
    close();
    return;
  }
  inBuf_.append(readChunk_.data(), static_cast<size_t>(got));
  switch (step_) {
    case Step::ConnectHead:
      handleConnectHead();
      break;
    case Step::RequestHead:
      handleRequestHead();
      break;
    case Step::RequestBody:
      discardRequestBody();
      break;
    // Not reached by a pending read: readMore() is called in the three steps above and nowhere
    // else.
    default:
      break;
  }
}

void ProxyConnection::handleConnectHead() {
  // The search starts from the front after each read, so a terminator split over two reads is
  // still found.
  size_t end = inBuf_.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (inBuf_.size() > kMaxHead)
      answerAndClose(
          "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: "
          "close\r\n\r\n");
    else
      readMore();
    return;
  }
  HttpRequestHead connect;
  // Parsing must come before the erase, because the view points into inBuf_. For "CONNECT
  // a.test:443 HTTP/1.1" end is 27, and 31 bytes go, the blank line included. What remains was
  // sent after the head.
  bool parsed = parseRequestHead(std::string_view(inBuf_).substr(0, end), connect);
  inBuf_.erase(0, end + 4);
  if (!parsed) {
    answerAndClose("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (connect.method != "CONNECT") {
    answerAndClose(
        "HTTP/1.1 405 Method Not Allowed\r\nAllow: CONNECT\r\nContent-Length: 0\r\nConnection: "
        "close\r\n\r\n");
    return;
  }
  const std::string& target = connect.target;
  // Splits at the last colon: "a.test:8443" gives "a.test" and "8443", while a target without a
  // colon counts as port 443.
  size_t colon = target.rfind(':');
  std::string host = colon == std::string::npos ? target : target.substr(0, colon);
  std::string port = colon == std::string::npos ? "443" : target.substr(colon + 1);
  std::string lowerHost = ascii::toLower(host);
  // The lookup uses the lower-case name, so internalHosts_ must hold lower-case names. An internal
  // host on another port, such as "a.test:8443", goes to the tunnel.
  if (internalHosts_.count(lowerHost) && port == "443") {
    host_ = lowerHost;
    // The text lives in a member because the asynchronous write does not copy it; it must stay
    // unchanged until the write has finished.
    outText_ = "HTTP/1.1 200 Connection established\r\n\r\n";
    g_output_stream_write_all_async(
        output(), outText_.data(), outText_.size(), G_PRIORITY_DEFAULT, cancellable_,
        gioCompletion<&ProxyConnection::onConnectAnswered>, holdForCall(this));
    return;
  }
  step_ = Step::Tunnel;
  CefRefPtr<ProxyConnection> self(this);
  // The tunnel gets the target with its port and the bytes already read, and answers the CONNECT
  // itself once the upstream is known to be reachable.
  tunnel_ = new ProxyTunnel(socket_, target, std::move(inBuf_), [self] { self->close(); });
  inBuf_.clear();
  tunnel_->start();
}

void ProxyConnection::onConnectAnswered(GObject* source, GAsyncResult* result) {
  bool ok = writeAllFinished(source, result);
  if (step_ == Step::Closed)
    return;
  // A client that sends before the tunnel is confirmed is not speaking TLS to us.
  if (!ok || !inBuf_.empty()) {
    close();
    return;
  }
  GError* error = nullptr;
  // The TLS layer reads the raw socket itself from here on, so no read of our own may be pending
  // at this point; none is, as readMore() was not called after the CONNECT head.
  GIOStream* tls = newServerConnection(G_IO_STREAM(socket_), certificate_, &error);
  if (!tls) {
    ENGINE_LOG(ERROR) << "[InternalOriginProxy] TLS is not available: " << error->message;
    g_clear_error(&error);
    close();
    return;
  }
  stream_ = tls;
  g_tls_connection_handshake_async(G_TLS_CONNECTION(stream_), G_PRIORITY_DEFAULT, cancellable_,
                                   gioCompletion<&ProxyConnection::onHandshake>, holdForCall(this));
}

void ProxyConnection::onHandshake(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  gboolean ok = g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, &error);
  if (step_ == Step::Closed) {
    g_clear_error(&error);
    return;
  }
  if (!ok) {
    ENGINE_LOG(WARNING) << "[InternalOriginProxy] TLS handshake for " << host_
                        << " failed: " << error->message;
    g_clear_error(&error);
    close();
    return;
  }
  step_ = Step::RequestHead;
  // inBuf_ is still empty here, so this call starts the first read through TLS.
  handleRequestHead();
}

void ProxyConnection::handleRequestHead() {
  // Also reached from nextRequest() with the step of the previous answer, and onRead() picks its
  // handler by the step. Bytes left in inBuf_ may already hold a whole head, which is then served
  // without a read.
  step_ = Step::RequestHead;
  size_t end = inBuf_.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (inBuf_.size() > kMaxHead)
      respondPlain(431, "431 Request Header Fields Too Large", true);
    else
      readMore();
    return;
  }
  bool parsed = parseRequestHead(std::string_view(inBuf_).substr(0, end), head_);
  inBuf_.erase(0, end + 4);
  // Targets in other forms, such as a full URL, are refused, because resolveRequest() appends the
  // target directly to the host.
  if (!parsed || !head_.target.starts_with("/")) {
    respondPlain(400, "400 Bad Request", true);
    return;
  }
  const std::string* connection = findHeader(head_.headers, "Connection");
  closeAfter_ = head_.version == "HTTP/1.0" || (connection && sameHeaderName(*connection, "close"));
  // The length of such a body is not known up front, so the start of the next head could not be
  // found; the connection has to close after the answer.
  if (findHeader(head_.headers, "Transfer-Encoding")) {
    respondPlain(501, "501 Not Implemented", true);
    return;
  }
  discardLeft_ = 0;
  if (const std::string* length = findHeader(head_.headers, "Content-Length")) {
    // A negative count must not get through: discardRequestBody() casts it to size_t. The end of
    // the body is unknown here, so this answer closes too.
    if (!parseInt64(*length, discardLeft_) || discardLeft_ < 0) {
      respondPlain(400, "400 Bad Request", true);
      return;
    }
  }
  step_ = Step::RequestBody;
  discardRequestBody();
}

void ProxyConnection::discardRequestBody() {
  // Request bodies are not part of what handlers see.
  size_t take =
      static_cast<size_t>(std::min<int64_t>(discardLeft_, static_cast<int64_t>(inBuf_.size())));
  // With Content-Length 100 and 30 bytes buffered, 30 are dropped and 70 remain to be read. If 90
  // then arrive, 70 are dropped and 20 stay as the start of the next head.
  inBuf_.erase(0, take);
  discardLeft_ -= static_cast<int64_t>(take);
  if (discardLeft_ > 0) {
    readMore();
    return;
  }
  resolveRequest();
}

void ProxyConnection::resolveRequest() {
  step_ = Step::Resolving;
  ++generation_;
  browserId_ = -1;
  bool sawBrowser = false;
  CefRequest::HeaderMap map;
  for (const auto& [name, value] : head_.headers) {
    if (sameHeaderName(name, InternalOriginProxy::kBrowserHeader)) {
      // Two values that disagree name no browser.
      int64_t id = -1;
      bool valid = parseInt64(value, id) && id >= 0 && id <= INT32_MAX;
      // "7" twice gives 7; "7" and then "8" gives -1. No later value can undo that -1, because a
      // valid id is at least 0 and so differs from it.
      if (!sawBrowser)
        browserId_ = valid ? static_cast<int>(id) : -1;
      else if (!valid || browserId_ != id)
        browserId_ = -1;
      sawBrowser = true;
      continue;
    }
    map.emplace(name, value);
  }
  request_ = CefRequest::Create();
  request_->SetURL("https://" + host_ + head_.target);
  request_->SetMethod(head_.method);
  request_->SetHeaderMap(map);
  ENGINE_LOG(VERBOSE) << "[InternalOriginProxy] " << head_.method << " https://" << host_
                      << head_.target << " browser " << browserId_;

  InternalOriginProxy::ResourceHandlerResolver resolver =
      resolverSource_ ? resolverSource_() : nullptr;
  if (!resolver) {
    resolved(generation_, nullptr);
    return;
  }
  // The resolver's callback may run on any thread and more than once; the shared flag lets the
  // first call through. The generation is copied because generation_ may have moved on by the time
  // the answer comes.
  auto once = std::make_shared<std::atomic<bool>>(false);
  CefRefPtr<ProxyConnection> self(this);
  uint64_t generation = generation_;
  // The answer may come inside this call, so the step, the generation and request_ must all be set
  // before it.
  resolver(browserId_, request_, [self, generation, once](CefRefPtr<CefResourceHandler> handler) {
    if (once->exchange(true))
      return;
    if (CefCurrentlyOn(TID_IO))
      self->resolved(generation, handler);
    else
      CefPostTask(TID_IO, [self, generation, handler] { self->resolved(generation, handler); });
  });
}

void ProxyConnection::resolved(uint64_t generation, CefRefPtr<CefResourceHandler> handler) {
  if (generation != generation_ || step_ != Step::Resolving)
    return;
  if (!handler) {
    respondPlain(404, "404 Not Found", closeAfter_);
    return;
  }
  step_ = Step::Responding;
  std::optional<std::string> range;
  if (const std::string* value = findHeader(head_.headers, "Range"))
    range = *value;
  CefRefPtr<ProxyConnection> self(this);
  // The local reference keeps the response alive while a synchronous failure in start()
  // closes the connection.
  CefRefPtr<HandlerResponse> response(new HandlerResponse(
      handler, request_, head_.method == "HEAD", std::move(range), closeAfter_, output(),
      cancellable_, bodyBuffer_,
      [self](HandlerResponse::End end, const char* why) { self->responseEnded(end, why); }));
  // Stored before start(), which may end the response at once: responseEnded() and close() then
  // find it in the member.
  response_ = response;
  response->start();
}

void ProxyConnection::responseEnded(HandlerResponse::End end, const char* why) {
  // A report that arrives after close() ends here.
  if (step_ != Step::Responding)
    return;
  switch (end) {
    case HandlerResponse::End::Sent:
    case HandlerResponse::End::SentAndClose:
      if (end == HandlerResponse::End::SentAndClose)
        closeAfter_ = true;
      response_ = nullptr;
      nextRequest();
      break;
    case HandlerResponse::End::Failed:
      failRequest(why);
      break;
    case HandlerResponse::End::Broken:
      close();
      break;
  }
}

void ProxyConnection::nextRequest() {
  request_ = nullptr;
  // From here an answer for the finished request no longer matches.
  ++generation_;
  if (closeAfter_) {
    close();
    return;
  }
  handleRequestHead();
}

void ProxyConnection::respondPlain(int status, const std::string& text, bool closeAfter) {
  step_ = Step::Writing;
  closeAfter_ = closeAfter;
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + " " +
      soup_status_get_phrase(static_cast<guint>(status)) +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
  if (closeAfter)
    head += "Connection: close\r\n";
  // For HEAD the body is left out while Content-Length still tells its size, 13 for "404 Not
  // Found".
  outText_ = head + "\r\n" + (head_.method == "HEAD" ? std::string() : text);
  g_output_stream_write_all_async(output(), outText_.data(), outText_.size(), G_PRIORITY_DEFAULT,
                                  cancellable_, gioCompletion<&ProxyConnection::onPlainAnswered>,
                                  holdForCall(this));
}

void ProxyConnection::onPlainAnswered(GObject* source, GAsyncResult* result) {
  bool ok = writeAllFinished(source, result);
  if (step_ == Step::Closed)
    return;
  if (!ok) {
    close();
    return;
  }
  nextRequest();
}

void ProxyConnection::answerAndClose(std::string text) {
  step_ = Step::Writing;
  outText_ = std::move(text);
  g_output_stream_write_all_async(output(), outText_.data(), outText_.size(), G_PRIORITY_DEFAULT,
                                  cancellable_, gioCompletion<&ProxyConnection::onAnsweredClose>,
                                  holdForCall(this));
}

void ProxyConnection::onAnsweredClose(GObject* source, GAsyncResult* result) {
  // The result does not matter, as the connection closes either way, but the write must still be
  // finished.
  writeAllFinished(source, result);
  close();
}

void ProxyConnection::failRequest(const char* why) {
  // Part of the answer may already be out, so no error status is sent in its place.
  ENGINE_LOG(WARNING) << "[InternalOriginProxy] request for https://" << host_ << head_.target
                      << " failed: " << why;
  close();
}

}  // namespace engine
