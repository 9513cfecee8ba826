// The tunnel keeps the client's early bytes apart and sends them upstream before the
// splice starts, so nothing the client sent with or right after its CONNECT is lost.
#include "engine/browser/internal_origin/proxy_tunnel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "engine/browser/internal_origin/gio_async_call.h"
#include "engine/engine_log.h"

namespace engine {

ProxyTunnel::ProxyTunnel(GSocketConnection* client,
                         std::string target,
                         std::string earlyBytes,
                         std::function<void()> onEnd)
    : client_(G_SOCKET_CONNECTION(g_object_ref(client))),
      target_(std::move(target)),
      earlyBytes_(std::move(earlyBytes)),
      onEnd_(std::move(onEnd)),
      cancellable_(g_cancellable_new()) {}

ProxyTunnel::~ProxyTunnel() {
  // Both stay null until start() and a successful connect, so they are cleared rather than
  // unreferenced directly.
  g_clear_object(&upstream_);
  g_clear_object(&upstreamClient_);
  g_object_unref(cancellable_);
  g_object_unref(client_);
}

void ProxyTunnel::start() {
  upstreamClient_ = g_socket_client_new();
  // Otherwise GSocketClient would follow the system's proxy settings and might not connect to the
  // host directly.
  g_socket_client_set_enable_proxy(upstreamClient_, FALSE);
  // 443 is the default for a target without a port: "b.test" connects to 443, "b.test:8443" to
  // 8443.
  g_socket_client_connect_to_host_async(upstreamClient_, target_.c_str(), 443, cancellable_,
                                        gioCompletion<&ProxyTunnel::onUpstreamConnected>,
                                        holdForCall(this));
}

void ProxyTunnel::close() {
  if (closed_)
    return;
  closed_ = true;
  // Besides keeping onEnd from running, this releases what the callback captured, which includes a
  // reference to the owning connection.
  onEnd_ = nullptr;
  g_cancellable_cancel(cancellable_);
  if (upstream_)
    g_socket_close(g_socket_connection_get_socket(upstream_), nullptr);
}

void ProxyTunnel::end() {
  // The callback is moved to a local first, because it may call close() on this tunnel, which
  // resets onEnd_ while the function is still running. The close() below then returns at once.
  if (auto onEnd = std::move(onEnd_))
    onEnd();
  close();
}

void ProxyTunnel::onUpstreamConnected(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  GSocketConnection* upstream =
      g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &error);
  // The connect may have succeeded just before the cancel, so both the error and the new
  // connection are released here.
  if (closed_) {
    g_clear_error(&error);
    g_clear_object(&upstream);
    return;
  }
  GOutputStream* toClient = g_io_stream_get_output_stream(G_IO_STREAM(client_));
  if (!upstream) {
    ENGINE_LOG(VERBOSE) << "[InternalOriginProxy] tunnel failed: " << error->message;
    g_clear_error(&error);
    outText_ = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    g_output_stream_write_all_async(toClient, outText_.data(), outText_.size(), G_PRIORITY_DEFAULT,
                                    cancellable_, gioCompletion<&ProxyTunnel::onBadGatewayAnswered>,
                                    holdForCall(this));
    return;
  }
  // The reference from the finish call passes to upstream_, and the destructor drops it.
  upstream_ = upstream;
  // Small writes go out without waiting for earlier ones to be acknowledged. A failure here is
  // ignored, as the tunnel works without the option.
  g_socket_set_option(g_socket_connection_get_socket(upstream_), IPPROTO_TCP, TCP_NODELAY, 1,
                      nullptr);
  // Sent after the upstream connect, so that a client whose host cannot be reached gets the 502
  // instead.
  outText_ = "HTTP/1.1 200 Connection established\r\n\r\n";
  g_output_stream_write_all_async(toClient, outText_.data(), outText_.size(), G_PRIORITY_DEFAULT,
                                  cancellable_, gioCompletion<&ProxyTunnel::onWritten>,
                                  holdForCall(this));
}

void ProxyTunnel::onBadGatewayAnswered(GObject* source, GAsyncResult* result) {
  writeAllFinished(source, result);
  if (!closed_)
    end();
}

// Completes up to two writes in turn. With early bytes, the first run sends them and the second
// finds earlyBytes_ empty and splices; without any, the first run splices.
void ProxyTunnel::onWritten(GObject* source, GAsyncResult* result) {
  bool ok = writeAllFinished(source, result);
  if (closed_)
    return;
  if (!ok) {
    end();
    return;
  }
  // After the CONNECT's answer, the early bytes go upstream; after those, the splice.
  if (!earlyBytes_.empty()) {
    outText_ = std::move(earlyBytes_);
    // A moved-from string has no guaranteed content, and the next run relies on this one being
    // empty.
    earlyBytes_.clear();
    g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(upstream_)),
                                    outText_.data(), outText_.size(), G_PRIORITY_DEFAULT,
                                    cancellable_, gioCompletion<&ProxyTunnel::onWritten>,
                                    holdForCall(this));
    return;
  }
  splice();
}

void ProxyTunnel::splice() {
  // Without flags the splice finishes as soon as one direction does, and it leaves both streams
  // open; closing is left to end() and to the owner of the client socket.
  g_io_stream_splice_async(G_IO_STREAM(client_), G_IO_STREAM(upstream_), G_IO_STREAM_SPLICE_NONE,
                           G_PRIORITY_DEFAULT, cancellable_, gioCompletion<&ProxyTunnel::onSpliced>,
                           holdForCall(this));
}

void ProxyTunnel::onSpliced(GObject* /*source*/, GAsyncResult* result) {
  GError* error = nullptr;
  // An error and a normal end of stream are treated alike: both end the tunnel.
  g_io_stream_splice_finish(result, &error);
  g_clear_error(&error);
  end();
}

}  // namespace engine
