// ProxyConnection: one client connection of the internal-origin proxy, driven by GIO
// asynchronous calls on TID_IO. It reads the CONNECT request; for an internal host it
// terminates TLS and answers HTTP/1.1 requests (several per connection) from resource
// handlers, streaming each body in chunks; for any other host it tunnels the bytes to
// that host unchanged. Every method runs on TID_IO; the object is counted so that
// pending GIO operations and handler callbacks keep it alive.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/browser/cef_request.h"
#include "engine/browser/cef_resource_handler.h"
#include "engine/browser/internal_origin/internal_origin_proxy.h"
#include "engine/cef_ref.h"

namespace engine {

class ProxyConnection : public CefBaseRefCounted {
 public:
  using ResolverSource = std::function<InternalOriginProxy::ResourceHandlerResolver()>;

  // Takes a reference to `connection`. `internalHosts` are answered with `certificate`;
  // `resolverSource` gives the resolver current for each request; `onClosed` runs once
  // when the connection closes.
  ProxyConnection(GSocketConnection* connection,
                  GTlsCertificate* certificate,
                  std::set<std::string> internalHosts,
                  ResolverSource resolverSource,
                  std::function<void(ProxyConnection*)> onClosed);

  // Starts reading the CONNECT request.
  void start();
  // Closes the connection: pending operations are cancelled and a handler still
  // streaming gets Cancel. Safe to call more than once.
  void close();

  // Continuations of handler callbacks, posted to TID_IO; `generation` tells stale
  // ones (of an earlier request) apart.
  void openContinued(uint64_t generation, bool proceed);
  void skipContinued(uint64_t generation, int64_t bytesSkipped);
  void readContinued(uint64_t generation, int bytesRead);
  void resolved(uint64_t generation, CefRefPtr<CefResourceHandler> handler);

 private:
  enum class Step {
    ConnectHead,
    Tunnel,
    RequestHead,
    RequestBody,
    Resolving,
    Opening,
    Skipping,
    Reading,
    Writing,
    Closed
  };

  ~ProxyConnection() override;

  template <void (ProxyConnection::*Method)(GObject*, GAsyncResult*)>
  static void onAsync(GObject* source, GAsyncResult* result, gpointer self);
  gpointer holdForCall();

  void readMore();
  void onRead(GObject* source, GAsyncResult* result);
  void handleConnectHead();
  void onConnectAnswered(GObject* source, GAsyncResult* result);
  void onHandshake(GObject* source, GAsyncResult* result);
  void onUpstreamConnected(GObject* source, GAsyncResult* result);
  void onTunnelAnswered(GObject* source, GAsyncResult* result);
  void onEarlyBytesForwarded(GObject* source, GAsyncResult* result);
  void onSpliced(GObject* source, GAsyncResult* result);
  void handleRequestHead();
  void discardRequestBody();
  void resolveRequest();
  void openHandler();
  void afterOpen();
  void skipToRange();
  void writeHead();
  void onHeadWritten(GObject* source, GAsyncResult* result);
  void readBody();
  void flushBody();
  void onBodyWritten(GObject* source, GAsyncResult* result);
  void finishResponse();
  // Answers with a short text body and goes on with the next request (or closes).
  void respondPlain(int status, const std::string& text, bool closeAfter);
  // Writes `text` raw to the plain socket and closes afterwards.
  void answerAndClose(std::string text);
  void onAnsweredClose(GObject* source, GAsyncResult* result);
  // Fails the current request: the connection closes without (more of) an answer.
  void failRequest(const char* why);

  GOutputStream* output() const;
  GInputStream* input() const;

  GSocketConnection* socket_;
  GTlsCertificate* certificate_;
  const std::set<std::string> internalHosts_;
  ResolverSource resolverSource_;
  std::function<void(ProxyConnection*)> onClosed_;

  GCancellable* cancellable_;
  GIOStream* stream_ = nullptr;  // the TLS connection once it is up
  GSocketClient* upstreamClient_ = nullptr;
  GSocketConnection* upstream_ = nullptr;
  Step step_ = Step::ConnectHead;
  std::string host_;
  std::string inBuf_;
  std::vector<char> readChunk_;
  std::string outText_;

  // The request being answered.
  uint64_t generation_ = 0;
  int64_t discardLeft_ = 0;
  int browserId_ = -1;
  std::string method_;
  std::string target_;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool closeAfter_ = false;
  CefRefPtr<CefRequest> request_;
  CefRefPtr<CefResourceHandler> handler_;
  bool streaming_ = false;
  int status_ = 0;
  int64_t skipTarget_ = 0;
  int64_t skipped_ = 0;
  int64_t remaining_ = -1;  // body bytes still owed, -1 when the length is unknown
  bool chunked_ = false;
  bool bodyEnded_ = false;
  std::vector<char> body_;
  size_t bodyFill_ = 0;
  std::string chunkHead_;
  std::string chunkTail_;
  // The head waits in outText_ to go out with the first body bytes.
  bool headPending_ = false;
  // The head went out alone while the handler's read is pending.
  bool headInFlight_ = false;
  // That read answered before the head was written.
  bool readResumed_ = false;
  GOutputVector vectors_[4];

  IMPLEMENT_REFCOUNTING(ProxyConnection);
};

}  // namespace engine
