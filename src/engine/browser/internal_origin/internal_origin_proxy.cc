// InternalOriginProxy: the listening socket on TID_IO, the owner check of each
// accepted connection, and the web-context set-up (proxy settings, pinned certificate).
#include "engine/browser/internal_origin/internal_origin_proxy.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

#include "engine/browser/internal_origin/origin_certificate.h"
#include "engine/browser/internal_origin/proxy_connection.h"
#include "engine/browser/internal_origin/socket_owner.h"
#include "engine/browser/io_listener.h"
#include "engine/cef_task.h"
#include "engine/engine_log.h"
#include "engine/thread_registry.h"

namespace engine {

namespace {

const std::set<std::string> kInternalHosts = {"player", "content"};

// Connections accepted per wake-up of the IO thread: a flood of connections cannot keep
// it from the requests and tunnels it already serves.
constexpr int kAcceptsPerWake = 32;

bool socketAddress(GSocketAddress* address, sockaddr_in& out) {
  return address && g_socket_address_get_family(address) == G_SOCKET_FAMILY_IPV4 &&
         g_socket_address_to_native(address, &out, sizeof out, nullptr);
}

}  // namespace

struct InternalOriginProxy::Core : std::enable_shared_from_this<Core> {
  std::mutex mutex;
  ResourceHandlerResolver resolver;  // guarded by mutex

  GTlsCertificate* certificate = nullptr;
  // Set by start, cleared by stop; non-zero while listening.
  std::atomic<uint16_t> port{0};
  // TID_IO only once started.
  GSocket* listener = nullptr;
  GSource* source = nullptr;
  std::set<CefRefPtr<ProxyConnection>> connections;

  ~Core() { g_clear_object(&certificate); }

  static gboolean onIncoming(GSocket* socket, GIOCondition condition, gpointer data);
  void accept(GSocket* socket);
  void shutdown();
};

gboolean InternalOriginProxy::Core::onIncoming(GSocket* socket,
                                               GIOCondition /*condition*/,
                                               gpointer data) {
  auto* core = static_cast<Core*>(data);
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    GError* error = nullptr;
    GSocket* client = g_socket_accept(socket, nullptr, &error);
    if (!client) {
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK))
        ENGINE_LOG(WARNING) << "[InternalOriginProxy] accept failed: " << error->message;
      g_clear_error(&error);
      return G_SOURCE_CONTINUE;
    }
    core->accept(client);
    g_object_unref(client);
  }
  return G_SOURCE_CONTINUE;
}

void InternalOriginProxy::Core::accept(GSocket* client) {
  g_autoptr(GSocketAddress) peer = g_socket_get_remote_address(client, nullptr);
  g_autoptr(GSocketAddress) local = g_socket_get_local_address(client, nullptr);
  sockaddr_in peerAddress{}, localAddress{};
  std::optional<uid_t> owner;
  if (socketAddress(peer, peerAddress) && socketAddress(local, localAddress))
    owner = tcpSocketOwner(peerAddress, localAddress);
  if (!owner || *owner != getuid()) {
    ENGINE_LOG(WARNING) << "[InternalOriginProxy] refused a connection from "
                        << (owner ? "uid " + std::to_string(*owner)
                                  : std::string("an unknown process"));
    g_socket_close(client, nullptr);
    return;
  }
  // Heads and bodies go out in separate writes; without this each answer on a reused
  // connection would wait for the client's delayed acknowledgement.
  g_socket_set_option(client, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
  g_autoptr(GSocketConnection) connection = g_socket_connection_factory_create_connection(client);
  std::weak_ptr<Core> weak = weak_from_this();
  CefRefPtr<ProxyConnection> proxyConnection(new ProxyConnection(
      connection, certificate, kInternalHosts,
      [weak]() -> ResourceHandlerResolver {
        auto core = weak.lock();
        if (!core)
          return nullptr;
        std::lock_guard lock(core->mutex);
        return core->resolver;
      },
      [weak](ProxyConnection* closed) {
        if (auto core = weak.lock())
          core->connections.erase(CefRefPtr<ProxyConnection>(closed));
      }));
  connections.insert(proxyConnection);
  proxyConnection->start();
}

void InternalOriginProxy::Core::shutdown() {
  closeListener(source, listener);
  auto open = std::move(connections);
  connections.clear();
  for (auto& connection : open)
    connection->close();
}

InternalOriginProxy::InternalOriginProxy() : core_(std::make_shared<Core>()) {}

InternalOriginProxy::~InternalOriginProxy() {
  stop();
}

bool InternalOriginProxy::start() {
  if (core_->port.load() != 0)
    return true;
  GMainContext* io = threadContext(TID_IO);
  if (!io) {
    ENGINE_LOG(ERROR) << "[InternalOriginProxy] cannot start: the IO thread does not run";
    return false;
  }
  if (!core_->certificate) {
    std::string error;
    core_->certificate = generateOriginCertificate({"player", "content"}, error);
    if (!core_->certificate) {
      ENGINE_LOG(ERROR) << "[InternalOriginProxy] cannot make the certificate: " << error;
      g_main_context_unref(io);
      return false;
    }
  }
  GError* error = nullptr;
  GSocket* listener =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  g_autoptr(GSocketAddress) address = g_inet_socket_address_new(loopback, 0);
  if (listener)
    g_socket_set_listen_backlog(listener, SOMAXCONN);
  if (!listener || !g_socket_bind(listener, address, FALSE, &error) ||
      !g_socket_listen(listener, &error)) {
    ENGINE_LOG(ERROR) << "[InternalOriginProxy] cannot listen: " << (error ? error->message : "");
    g_clear_error(&error);
    g_clear_object(&listener);
    g_main_context_unref(io);
    return false;
  }
  g_autoptr(GSocketAddress) bound = g_socket_get_local_address(listener, nullptr);
  core_->listener = listener;
  core_->source =
      watchListener(listener, "[engine] internal origin proxy", &Core::onIncoming, core_.get(), io);
  g_main_context_unref(io);
  core_->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  ENGINE_LOG(INFO) << "[InternalOriginProxy] listening on 127.0.0.1:" << core_->port.load();
  return true;
}

void InternalOriginProxy::install(WebKitWebContext* context) {
  if (core_->port.load() == 0 || !context) {
    ENGINE_LOG(ERROR) << "[InternalOriginProxy] install before start";
    return;
  }
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
  if (managers_.insert(manager).second) {
    std::string uri = "http://127.0.0.1:" + std::to_string(core_->port.load());
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(nullptr, nullptr);
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", uri.c_str());
    webkit_website_data_manager_set_network_proxy_settings(
        manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  for (const auto& host : kInternalHosts)
    webkit_web_context_allow_tls_certificate_for_host(context, core_->certificate, host.c_str());
}

void InternalOriginProxy::setResolver(ResourceHandlerResolver resolver) {
  std::lock_guard lock(core_->mutex);
  core_->resolver = std::move(resolver);
}

void InternalOriginProxy::stop() {
  if (core_->port.exchange(0) == 0)
    return;
  std::shared_ptr<Core> core = core_;
  runOnIoAndWait([core] { core->shutdown(); });
}

uint16_t InternalOriginProxy::port() const {
  return core_->port.load();
}

GTlsCertificate* InternalOriginProxy::certificate() const {
  return core_->certificate;
}

}  // namespace engine
