// ProxyTunnel: the plain tunnel of a CONNECT to a host the proxy does not answer
// itself. It connects to that host on port 443, confirms the CONNECT, forwards what the
// client sent early and then splices both connections until either side ends. Every
// method runs on TID_IO; pending GIO operations hold a reference.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "engine/cef_ref.h"

namespace engine {

class ProxyTunnel : public CefBaseRefCounted {
 public:
  // `client` is the proxy's client connection right after its CONNECT head (a reference
  // is taken); `target` the CONNECT target; `earlyBytes` what the client sent after the
  // head. `onEnd` runs once when the tunnel ends by itself (upstream unreachable,
  // answered 502 "Bad Gateway"; a failed write; either side closed), never after close().
  ProxyTunnel(GSocketConnection* client,
              std::string target,
              std::string earlyBytes,
              std::function<void()> onEnd);

  // Connects to the target.
  void start();
  // Cancels what is pending and closes the upstream socket; onEnd does not run. Safe to
  // call more than once. The client socket stays with its owner.
  void close();

 private:
  ~ProxyTunnel() override;

  void onUpstreamConnected(GObject* source, GAsyncResult* result);
  // The CONNECT's answer or the early bytes went out.
  void onWritten(GObject* source, GAsyncResult* result);
  void splice();
  void onSpliced(GObject* source, GAsyncResult* result);
  void onBadGatewayAnswered(GObject* source, GAsyncResult* result);
  void end();

  GSocketConnection* client_;
  const std::string target_;
  std::string earlyBytes_;
  std::function<void()> onEnd_;
  GCancellable* cancellable_;
  GSocketClient* upstreamClient_ = nullptr;
  GSocketConnection* upstream_ = nullptr;
  std::string outText_;
  bool closed_ = false;

  IMPLEMENT_REFCOUNTING(ProxyTunnel);
};

}  // namespace engine
