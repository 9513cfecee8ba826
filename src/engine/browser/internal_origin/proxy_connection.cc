// ProxyConnection: the CONNECT handshake, TLS termination, the HTTP/1.1 request loop
// over resource handlers, and plain tunnels. Framing follows the handler's announced
// length: Content-Length when known, chunked transfer coding when not.
#include "engine/browser/internal_origin/proxy_connection.h"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>

#include "engine/browser/cef_response.h"
#include "engine/cef_task.h"
#include "engine/engine_log.h"

namespace engine {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kBodyBuffer = 256 * 1024;
constexpr size_t kMaxHead = 64 * 1024;

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos)
    return {};
  size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

// Splits "METHOD TARGET VERSION\r\nName: value\r\n..." (without the blank line).
bool parseHead(std::string_view head,
               std::string& method,
               std::string& target,
               std::string& version,
               std::vector<std::pair<std::string, std::string>>& headers) {
  size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  size_t a = line.find(' ');
  size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
  if (a == std::string_view::npos || b == std::string_view::npos)
    return false;
  method = std::string(line.substr(0, a));
  target = std::string(line.substr(a + 1, b - a - 1));
  version = std::string(line.substr(b + 1));
  if (method.empty() || target.empty() || !version.starts_with("HTTP/1."))
    return false;
  headers.clear();
  while (lineEnd != std::string_view::npos) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view field = head.substr(
        start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
    if (field.empty())
      continue;
    size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0)
      return false;
    headers.emplace_back(std::string(field.substr(0, colon)), trim(field.substr(colon + 1)));
  }
  return true;
}

const std::string* findHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                              std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name))
      return &value;
  }
  return nullptr;
}

bool parseInt64(std::string_view text, int64_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// First byte of a "bytes a-b/total" Content-Range value, or of a "bytes=a-..." Range
// value; -1 when neither form is there.
int64_t rangeStart(std::string_view value, std::string_view unitPrefix) {
  if (!value.starts_with(unitPrefix))
    return -1;
  value.remove_prefix(unitPrefix.size());
  while (!value.empty() && value.front() == ' ')
    value.remove_prefix(1);
  size_t dash = value.find('-');
  if (dash == 0 || dash == std::string_view::npos)
    return -1;
  int64_t start = -1;
  return parseInt64(value.substr(0, dash), start) ? start : -1;
}

// True when `text` can go into a header line as it is (no line break, no NUL).
bool fieldText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isCancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

class OpenCallback : public CefCallback {
 public:
  OpenCallback(CefRefPtr<ProxyConnection> connection, uint64_t generation)
      : connection_(std::move(connection)), generation_(generation) {}
  void Continue() override { post(true); }
  void Cancel() override { post(false); }

 private:
  void post(bool proceed) {
    if (used_.exchange(true))
      return;
    CefPostTask(TID_IO,
                [c = connection_, g = generation_, proceed] { c->openContinued(g, proceed); });
  }
  CefRefPtr<ProxyConnection> connection_;
  uint64_t generation_;
  std::atomic<bool> used_{false};
  IMPLEMENT_REFCOUNTING(OpenCallback);
};

class SkipCallback : public CefResourceSkipCallback {
 public:
  SkipCallback(CefRefPtr<ProxyConnection> connection, uint64_t generation)
      : connection_(std::move(connection)), generation_(generation) {}
  void Continue(int64_t bytesSkipped) override {
    if (used_.exchange(true))
      return;
    CefPostTask(TID_IO, [c = connection_, g = generation_, bytesSkipped] {
      c->skipContinued(g, bytesSkipped);
    });
  }

 private:
  CefRefPtr<ProxyConnection> connection_;
  uint64_t generation_;
  std::atomic<bool> used_{false};
  IMPLEMENT_REFCOUNTING(SkipCallback);
};

class ReadCallback : public CefResourceReadCallback {
 public:
  ReadCallback(CefRefPtr<ProxyConnection> connection, uint64_t generation)
      : connection_(std::move(connection)), generation_(generation) {}
  void Continue(int bytesRead) override {
    if (used_.exchange(true))
      return;
    CefPostTask(TID_IO,
                [c = connection_, g = generation_, bytesRead] { c->readContinued(g, bytesRead); });
  }

 private:
  CefRefPtr<ProxyConnection> connection_;
  uint64_t generation_;
  std::atomic<bool> used_{false};
  IMPLEMENT_REFCOUNTING(ReadCallback);
};

}  // namespace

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
  g_clear_object(&stream_);
  g_clear_object(&upstream_);
  g_clear_object(&upstreamClient_);
  g_object_unref(cancellable_);
  g_object_unref(certificate_);
  g_object_unref(socket_);
}

template <void (ProxyConnection::*Method)(GObject*, GAsyncResult*)>
void ProxyConnection::onAsync(GObject* source, GAsyncResult* result, gpointer self) {
  CefRefPtr<ProxyConnection> connection(static_cast<ProxyConnection*>(self));
  connection->Release();  // the reference held for the call
  (connection.get()->*Method)(source, result);
}

gpointer ProxyConnection::holdForCall() {
  AddRef();
  return this;
}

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
  step_ = Step::Closed;
  ++generation_;
  g_cancellable_cancel(cancellable_);
  if (handler_ && streaming_)
    handler_->Cancel();
  handler_ = nullptr;
  request_ = nullptr;
  g_socket_close(g_socket_connection_get_socket(socket_), nullptr);
  if (upstream_)
    g_socket_close(g_socket_connection_get_socket(upstream_), nullptr);
  if (auto onClosed = std::move(onClosed_))
    onClosed(this);
}

void ProxyConnection::readMore() {
  g_input_stream_read_async(input(), readChunk_.data(), readChunk_.size(), G_PRIORITY_DEFAULT,
                            cancellable_, onAsync<&ProxyConnection::onRead>, holdForCall());
}

void ProxyConnection::onRead(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (step_ == Step::Closed) {
    g_clear_error(&error);
    return;
  }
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
    default:
      break;
  }
}

void ProxyConnection::handleConnectHead() {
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
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;
  bool parsed =
      parseHead(std::string_view(inBuf_).substr(0, end), method, target, version, headers);
  inBuf_.erase(0, end + 4);
  if (!parsed) {
    answerAndClose("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (method != "CONNECT") {
    answerAndClose(
        "HTTP/1.1 405 Method Not Allowed\r\nAllow: CONNECT\r\nContent-Length: 0\r\nConnection: "
        "close\r\n\r\n");
    return;
  }
  size_t colon = target.rfind(':');
  std::string host = colon == std::string::npos ? target : target.substr(0, colon);
  std::string port = colon == std::string::npos ? "443" : target.substr(colon + 1);
  std::string lowerHost = host;
  std::transform(lowerHost.begin(), lowerHost.end(), lowerHost.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  if (internalHosts_.count(lowerHost) && port == "443") {
    host_ = lowerHost;
    outText_ = "HTTP/1.1 200 Connection established\r\n\r\n";
    g_output_stream_write_all_async(output(), outText_.data(), outText_.size(), G_PRIORITY_DEFAULT,
                                    cancellable_, onAsync<&ProxyConnection::onConnectAnswered>,
                                    holdForCall());
    return;
  }
  step_ = Step::Tunnel;
  upstreamClient_ = g_socket_client_new();
  g_socket_client_set_enable_proxy(upstreamClient_, FALSE);
  g_socket_client_connect_to_host_async(upstreamClient_, target.c_str(), 443, cancellable_,
                                        onAsync<&ProxyConnection::onUpstreamConnected>,
                                        holdForCall());
}

void ProxyConnection::onConnectAnswered(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  gboolean ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
  g_clear_error(&error);
  if (step_ == Step::Closed)
    return;
  // A client that sends before the tunnel is confirmed is not speaking TLS to us.
  if (!ok || !inBuf_.empty()) {
    close();
    return;
  }
  GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(socket_), certificate_, &error);
  if (!tls) {
    ENGINE_LOG(ERROR) << "[InternalOriginProxy] TLS is not available: " << error->message;
    g_clear_error(&error);
    close();
    return;
  }
  stream_ = tls;
  g_tls_connection_handshake_async(G_TLS_CONNECTION(stream_), G_PRIORITY_DEFAULT, cancellable_,
                                   onAsync<&ProxyConnection::onHandshake>, holdForCall());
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
  handleRequestHead();
}

void ProxyConnection::onUpstreamConnected(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  GSocketConnection* upstream =
      g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &error);
  if (step_ == Step::Closed) {
    g_clear_error(&error);
    g_clear_object(&upstream);
    return;
  }
  if (!upstream) {
    ENGINE_LOG(VERBOSE) << "[InternalOriginProxy] tunnel failed: " << error->message;
    g_clear_error(&error);
    answerAndClose("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  upstream_ = upstream;
  g_socket_set_option(g_socket_connection_get_socket(upstream_), IPPROTO_TCP, TCP_NODELAY, 1,
                      nullptr);
  outText_ = "HTTP/1.1 200 Connection established\r\n\r\n";
  g_output_stream_write_all_async(output(), outText_.data(), outText_.size(), G_PRIORITY_DEFAULT,
                                  cancellable_, onAsync<&ProxyConnection::onTunnelAnswered>,
                                  holdForCall());
}

void ProxyConnection::onTunnelAnswered(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  gboolean ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
  g_clear_error(&error);
  if (step_ == Step::Closed)
    return;
  if (!ok) {
    close();
    return;
  }
  if (!inBuf_.empty()) {
    outText_ = std::move(inBuf_);
    inBuf_.clear();
    g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(upstream_)),
                                    outText_.data(), outText_.size(), G_PRIORITY_DEFAULT,
                                    cancellable_, onAsync<&ProxyConnection::onEarlyBytesForwarded>,
                                    holdForCall());
    return;
  }
  g_io_stream_splice_async(G_IO_STREAM(socket_), G_IO_STREAM(upstream_), G_IO_STREAM_SPLICE_NONE,
                           G_PRIORITY_DEFAULT, cancellable_, onAsync<&ProxyConnection::onSpliced>,
                           holdForCall());
}

void ProxyConnection::onEarlyBytesForwarded(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  gboolean ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
  g_clear_error(&error);
  if (step_ == Step::Closed)
    return;
  if (!ok) {
    close();
    return;
  }
  g_io_stream_splice_async(G_IO_STREAM(socket_), G_IO_STREAM(upstream_), G_IO_STREAM_SPLICE_NONE,
                           G_PRIORITY_DEFAULT, cancellable_, onAsync<&ProxyConnection::onSpliced>,
                           holdForCall());
}

void ProxyConnection::onSpliced(GObject* /*source*/, GAsyncResult* result) {
  GError* error = nullptr;
  g_io_stream_splice_finish(result, &error);
  g_clear_error(&error);
  close();
}

void ProxyConnection::handleRequestHead() {
  step_ = Step::RequestHead;
  size_t end = inBuf_.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (inBuf_.size() > kMaxHead)
      respondPlain(431, "431 Request Header Fields Too Large", true);
    else
      readMore();
    return;
  }
  std::string version;
  bool parsed =
      parseHead(std::string_view(inBuf_).substr(0, end), method_, target_, version, headers_);
  inBuf_.erase(0, end + 4);
  if (!parsed || !target_.starts_with("/")) {
    respondPlain(400, "400 Bad Request", true);
    return;
  }
  const std::string* connection = findHeader(headers_, "Connection");
  closeAfter_ = version == "HTTP/1.0" || (connection && sameName(*connection, "close"));
  if (findHeader(headers_, "Transfer-Encoding")) {
    respondPlain(501, "501 Not Implemented", true);
    return;
  }
  discardLeft_ = 0;
  if (const std::string* length = findHeader(headers_, "Content-Length")) {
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
  for (const auto& [name, value] : headers_) {
    if (sameName(name, InternalOriginProxy::kBrowserHeader)) {
      // Two values that disagree name no browser.
      int64_t id = -1;
      bool valid = parseInt64(value, id) && id >= 0 && id <= INT32_MAX;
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
  request_->SetURL("https://" + host_ + target_);
  request_->SetMethod(method_);
  request_->SetHeaderMap(map);
  ENGINE_LOG(VERBOSE) << "[InternalOriginProxy] " << method_ << " https://" << host_ << target_
                      << " browser " << browserId_;

  InternalOriginProxy::ResourceHandlerResolver resolver =
      resolverSource_ ? resolverSource_() : nullptr;
  if (!resolver) {
    resolved(generation_, nullptr);
    return;
  }
  auto once = std::make_shared<std::atomic<bool>>(false);
  CefRefPtr<ProxyConnection> self(this);
  uint64_t generation = generation_;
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
  handler_ = handler;
  openHandler();
}

void ProxyConnection::openHandler() {
  step_ = Step::Opening;
  streaming_ = true;
  bool handleRequest = false;
  CefRefPtr<CefCallback> callback(new OpenCallback(this, generation_));
  CefRefPtr<CefResourceHandler> handler = handler_;
  if (!handler->Open(request_, handleRequest, callback)) {
    failRequest("the handler declined the request");
    return;
  }
  if (handleRequest)
    afterOpen();
}

void ProxyConnection::openContinued(uint64_t generation, bool proceed) {
  if (generation != generation_ || step_ != Step::Opening)
    return;
  if (proceed)
    afterOpen();
  else
    failRequest("the handler cancelled the request");
}

void ProxyConnection::afterOpen() {
  step_ = Step::Skipping;
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64_t length = -1;
  CefString redirect;
  handler_->GetResponseHeaders(response, length, redirect);

  status_ = response->GetStatus();
  if (status_ < 100 || status_ > 999)
    status_ = 200;
  CefString statusText = response->GetStatusText();
  std::string reason = statusText.empty() ? soup_status_get_phrase(static_cast<guint>(status_))
                                          : statusText.ToString();
  CefResponse::HeaderMap map;
  response->GetHeaderMap(map);
  std::string mime = response->GetMimeType().ToString();

  bool headOnly = method_ == "HEAD";
  if (!redirect.empty()) {
    if (status_ < 300 || status_ > 399) {
      status_ = 302;
      reason = "Found";
    }
    length = 0;
  }
  if (!fieldText(reason))
    reason = soup_status_get_phrase(static_cast<guint>(status_));
  if (!fieldText(mime))
    mime.clear();
  if (!fieldText(redirect.ToString())) {
    failRequest("the redirect URL holds a line break");
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(status_) + " " + reason + "\r\n";
  if (!mime.empty())
    head += "Content-Type: " + mime + "\r\n";
  if (!redirect.empty())
    head += "Location: " + redirect.ToString() + "\r\n";
  std::string contentRange;
  for (const auto& [name, value] : map) {
    const std::string& key = name.ToString();
    if (!fieldText(key) || !fieldText(value.ToString())) {
      ENGINE_LOG(WARNING) << "[InternalOriginProxy] dropped a response header with a line break: "
                          << key;
      continue;
    }
    if (sameName(key, "Content-Length") || sameName(key, "Transfer-Encoding") ||
        sameName(key, "Connection") || (!mime.empty() && sameName(key, "Content-Type")) ||
        (!redirect.empty() && sameName(key, "Location")))
      continue;
    if (sameName(key, "Content-Range") && contentRange.empty())
      contentRange = value.ToString();
    head += key + ": " + value.ToString() + "\r\n";
  }
  bool noBody = headOnly || status_ == 204 || status_ == 304 || !redirect.empty();
  chunked_ = false;
  remaining_ = -1;
  if (length >= 0) {
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    remaining_ = length;
  } else if (!noBody) {
    head += "Transfer-Encoding: chunked\r\n";
    chunked_ = true;
  }
  if (noBody)
    remaining_ = 0;
  if (closeAfter_)
    head += "Connection: close\r\n";
  head += "\r\n";
  outText_ = std::move(head);
  bodyEnded_ = noBody || remaining_ == 0;

  // The handler accepted a range: bring its stream to the range's first byte.
  skipTarget_ = 0;
  skipped_ = 0;
  if (status_ == 206 && !noBody) {
    skipTarget_ = rangeStart(contentRange, "bytes");
    if (skipTarget_ < 0) {
      const std::string* range = findHeader(headers_, "Range");
      skipTarget_ = range ? rangeStart(*range, "bytes=") : 0;
    }
    skipTarget_ = std::max<int64_t>(skipTarget_, 0);
  }
  skipToRange();
}

void ProxyConnection::skipToRange() {
  while (skipped_ < skipTarget_) {
    int64_t skipped = 0;
    CefRefPtr<CefResourceSkipCallback> callback(new SkipCallback(this, generation_));
    if (!handler_->Skip(skipTarget_ - skipped_, skipped, callback)) {
      failRequest("the handler could not skip to the range");
      return;
    }
    if (skipped == 0)
      return;  // skipContinued follows
    skipped_ += skipped;
  }
  writeHead();
}

void ProxyConnection::skipContinued(uint64_t generation, int64_t bytesSkipped) {
  if (generation != generation_ || step_ != Step::Skipping)
    return;
  if (bytesSkipped <= 0) {
    failRequest("the handler could not skip to the range");
    return;
  }
  skipped_ += bytesSkipped;
  skipToRange();
}

void ProxyConnection::writeHead() {
  step_ = Step::Writing;
  if (bodyEnded_) {
    g_output_stream_write_all_async(output(), outText_.data(), outText_.size(), G_PRIORITY_DEFAULT,
                                    cancellable_, onAsync<&ProxyConnection::onHeadWritten>,
                                    holdForCall());
    return;
  }
  // The head goes out with the first body bytes in one write.
  headPending_ = true;
  if (body_.empty())
    body_.resize(kBodyBuffer);
  bodyFill_ = 0;
  readBody();
}

void ProxyConnection::onHeadWritten(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  gboolean ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
  g_clear_error(&error);
  const bool whileReading = headInFlight_;
  headInFlight_ = false;
  if (step_ == Step::Closed)
    return;
  if (!ok) {
    close();
    return;
  }
  if (!whileReading) {
    finishResponse();
    return;
  }
  // The handler's read went on meanwhile; go on once it has answered.
  if (readResumed_) {
    readResumed_ = false;
    readBody();
  }
}

void ProxyConnection::readBody() {
  step_ = Step::Reading;
  while (!bodyEnded_ && bodyFill_ < body_.size()) {
    size_t room = body_.size() - bodyFill_;
    if (remaining_ >= 0)
      room = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), remaining_));
    if (room == 0) {
      bodyEnded_ = true;
      break;
    }
    int bytesRead = 0;
    CefRefPtr<CefResourceReadCallback> callback(new ReadCallback(this, generation_));
    bool more =
        handler_->Read(body_.data() + bodyFill_, static_cast<int>(room), bytesRead, callback);
    if (!more || bytesRead < 0) {
      bodyEnded_ = true;
      break;
    }
    if (bytesRead == 0) {
      // readContinued follows; a head still held back goes out meanwhile.
      if (headPending_) {
        headPending_ = false;
        headInFlight_ = true;
        g_output_stream_write_all_async(output(), outText_.data(), outText_.size(),
                                        G_PRIORITY_DEFAULT, cancellable_,
                                        onAsync<&ProxyConnection::onHeadWritten>, holdForCall());
      }
      return;
    }
    bytesRead = std::min(bytesRead, static_cast<int>(room));
    bodyFill_ += static_cast<size_t>(bytesRead);
    if (remaining_ >= 0)
      remaining_ -= bytesRead;
  }
  flushBody();
}

void ProxyConnection::readContinued(uint64_t generation, int bytesRead) {
  if (generation != generation_ || step_ != Step::Reading)
    return;
  if (bytesRead < 0) {
    failRequest("the handler failed while reading");
    return;
  }
  if (bytesRead == 0) {
    bodyEnded_ = true;
  } else {
    size_t room = body_.size() - bodyFill_;
    if (remaining_ >= 0)
      room = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), remaining_));
    bytesRead = std::min(bytesRead, static_cast<int>(room));
    bodyFill_ += static_cast<size_t>(bytesRead);
    if (remaining_ >= 0)
      remaining_ -= bytesRead;
  }
  if (headInFlight_) {
    readResumed_ = true;
    return;
  }
  readBody();
}

void ProxyConnection::flushBody() {
  step_ = Step::Writing;
  if (bodyEnded_ && remaining_ > 0) {
    // Fewer bytes than announced: the client can only learn it from the connection end.
    closeAfter_ = true;
  }
  size_t n = 0;
  if (headPending_) {
    headPending_ = false;
    vectors_[n++] = {outText_.data(), outText_.size()};
  }
  if (chunked_) {
    if (bodyFill_ > 0) {
      char size[32];
      snprintf(size, sizeof size, "%zx\r\n", bodyFill_);
      chunkHead_ = size;
      vectors_[n++] = {chunkHead_.data(), chunkHead_.size()};
      vectors_[n++] = {body_.data(), bodyFill_};
      chunkTail_ = bodyEnded_ ? "\r\n0\r\n\r\n" : "\r\n";
    } else {
      chunkTail_ = bodyEnded_ ? "0\r\n\r\n" : "";
    }
    if (!chunkTail_.empty())
      vectors_[n++] = {chunkTail_.data(), chunkTail_.size()};
  } else if (bodyFill_ > 0) {
    vectors_[n++] = {body_.data(), bodyFill_};
  }
  if (n == 0) {
    if (bodyEnded_)
      finishResponse();
    else
      readBody();
    return;
  }
  g_output_stream_writev_all_async(output(), vectors_, n, G_PRIORITY_DEFAULT, cancellable_,
                                   onAsync<&ProxyConnection::onBodyWritten>, holdForCall());
}

void ProxyConnection::onBodyWritten(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  gboolean ok = g_output_stream_writev_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
  g_clear_error(&error);
  if (step_ == Step::Closed)
    return;
  if (!ok) {
    close();
    return;
  }
  bodyFill_ = 0;
  if (bodyEnded_)
    finishResponse();
  else
    readBody();
}

void ProxyConnection::finishResponse() {
  streaming_ = false;
  handler_ = nullptr;
  request_ = nullptr;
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
  handler_ = nullptr;
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + " " +
      soup_status_get_phrase(static_cast<guint>(status)) +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
  if (closeAfter)
    head += "Connection: close\r\n";
  outText_ = head + "\r\n" + (method_ == "HEAD" ? std::string() : text);
  bodyEnded_ = true;
  g_output_stream_write_all_async(output(), outText_.data(), outText_.size(), G_PRIORITY_DEFAULT,
                                  cancellable_, onAsync<&ProxyConnection::onHeadWritten>,
                                  holdForCall());
}

void ProxyConnection::answerAndClose(std::string text) {
  step_ = Step::Writing;
  outText_ = std::move(text);
  g_output_stream_write_all_async(output(), outText_.data(), outText_.size(), G_PRIORITY_DEFAULT,
                                  cancellable_, onAsync<&ProxyConnection::onAnsweredClose>,
                                  holdForCall());
}

void ProxyConnection::onAnsweredClose(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
  g_clear_error(&error);
  close();
}

void ProxyConnection::failRequest(const char* why) {
  ENGINE_LOG(WARNING) << "[InternalOriginProxy] request for https://" << host_ << target_
                      << " failed: " << why;
  close();
}

}  // namespace engine
