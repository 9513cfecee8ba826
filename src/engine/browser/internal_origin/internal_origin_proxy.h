// InternalOriginProxy: serves the internal origins "https://player" and
// "https://content" to WebKit. It is a CONNECT proxy on 127.0.0.1 (a free port) that a
// web context uses for https. A CONNECT to player:443 or content:443 is answered by the
// proxy itself: it terminates TLS with a certificate generated at start (pinned in the
// web context for exactly those two hosts), reads HTTP/1.1 requests and answers each
// with the CefResourceHandler that the resolver gives. Every other CONNECT is tunnelled
// unchanged. Connections from processes of another user are refused.
//
// Threads: start, install, setResolver and stop are called by the engine's set-up code
// (install on the UI thread); all network work and every resolver and handler call run
// on TID_IO. Lifecycle: start after engine::startIoThread, stop before
// engine::stopIoThread (the destructor stops too).
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "engine/browser/cef_request.h"
#include "engine/browser/cef_resource_handler.h"
#include "engine/cef_ref.h"

namespace engine {

class InternalOriginProxy {
 public:
  // Request header naming the browser that a request of an internal origin comes from
  // (its browser identifier, in decimal). The web process adds it; the proxy removes it
  // before the request reaches the resolver.
  static constexpr const char* kBrowserHeader = "X-Velkor-Browser";

  // Hands the resolver's answer back to the proxy: a handler answers the request, null
  // answers 404 "Not Found". Call it exactly once, on any thread, during the resolver
  // call or later.
  using ResolveDone = std::function<void(CefRefPtr<CefResourceHandler> handler)>;

  // Finds the handler for one request, on TID_IO. `browserId` is the value of
  // kBrowserHeader, or -1 when the request carried none (or no number). `request` holds
  // the full URL ("https://player/path?query"), the method and every other header as
  // sent (a "Range" header unchanged).
  using ResourceHandlerResolver =
      std::function<void(int browserId, CefRefPtr<CefRequest> request, ResolveDone done)>;

  InternalOriginProxy();
  ~InternalOriginProxy();
  InternalOriginProxy(const InternalOriginProxy&) = delete;
  InternalOriginProxy& operator=(const InternalOriginProxy&) = delete;

  // Generates the certificate and starts listening; requests are served on TID_IO,
  // which must run. Any thread except TID_IO. False (logged) when the certificate or
  // the socket cannot be made, or TID_IO does not run; true when already started.
  bool start();

  // On the UI thread, after start, once per web context (before its first load): makes
  // the proxy the context's https proxy and pins the certificate for "player" and
  // "content".
  void install(WebKitWebContext* context);

  // Any thread. Requests read after this call use `resolver`; without one every
  // request is answered 404.
  void setResolver(ResourceHandlerResolver resolver);

  // Any thread except TID_IO. Stops listening, closes every connection (cancelling the
  // handlers that are still streaming) and returns once that is done on TID_IO.
  void stop();

  // The listening port on 127.0.0.1, 0 when not started.
  uint16_t port() const;

  // The certificate served for the internal hosts (owned by the proxy), null when not
  // started.
  GTlsCertificate* certificate() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  // Data managers whose proxy is set already: setting it again drops the requests under
  // way in every context that shares the manager (TID_UI).
  std::set<WebKitWebsiteDataManager*> managers_;
};

}  // namespace engine
