// ProxyConnection: one client connection of the internal-origin proxy, driven by GIO
// asynchronous calls on TID_IO. It reads the CONNECT request; for an internal host it
// terminates TLS and reads HTTP/1.1 requests (several per connection), each answered by
// a HandlerResponse from the handler that the resolver gives; any other host goes to a
// ProxyTunnel. Every method runs on TID_IO; the object is counted so that pending GIO
// operations and the resolver's answer keep it alive.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/browser/cef_request.h"
#include "engine/browser/cef_resource_handler.h"
#include "engine/browser/internal_origin/handler_response.h"
#include "engine/browser/internal_origin/http_head.h"
#include "engine/browser/internal_origin/internal_origin_proxy.h"
#include "engine/browser/internal_origin/proxy_tunnel.h"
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

  // The resolver's answer, posted to TID_IO; `generation` tells stale ones (of an
  // earlier request) apart.
  void resolved(uint64_t generation, CefRefPtr<CefResourceHandler> handler);

 private:
  enum class Step {
    ConnectHead,
    Tunnel,
    RequestHead,
    RequestBody,
    Resolving,
    Responding,
    Writing,
    Closed
  };

  ~ProxyConnection() override;

  void readMore();
  void onRead(GObject* source, GAsyncResult* result);
  void handleConnectHead();
  void onConnectAnswered(GObject* source, GAsyncResult* result);
  void onHandshake(GObject* source, GAsyncResult* result);
  void handleRequestHead();
  void discardRequestBody();
  void resolveRequest();
  void responseEnded(HandlerResponse::End end, const char* why);
  // Goes on with the next request, or closes when the last answer asked for it.
  void nextRequest();
  // Answers with a short text body and goes on with the next request (or closes).
  void respondPlain(int status, const std::string& text, bool closeAfter);
  void onPlainAnswered(GObject* source, GAsyncResult* result);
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
  CefRefPtr<ProxyTunnel> tunnel_;
  Step step_ = Step::ConnectHead;
  std::string host_;
  std::string inBuf_;
  std::vector<char> readChunk_;
  std::string outText_;
  // Body bytes of the responses, kept between them.
  std::vector<char> bodyBuffer_;

  // The request being answered.
  uint64_t generation_ = 0;
  int64_t discardLeft_ = 0;
  int browserId_ = -1;
  HttpRequestHead head_;
  bool closeAfter_ = false;
  CefRefPtr<CefRequest> request_;
  CefRefPtr<HandlerResponse> response_;

  IMPLEMENT_REFCOUNTING(ProxyConnection);
};

}  // namespace engine
