// The request filter's browser end: one line in, one line out, per request.
#include "engine/browser/request_filter_server.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <set>
#include <utility>

#include "engine/browser/before_resource_load.h"
#include "engine/browser/browser_impl.h"
#include "engine/browser/cef_request.h"
#include "engine/browser/engine_context.h"
#include "engine/browser/io_listener.h"
#include "engine/cef_task.h"
#include "engine/engine_log.h"
#include "engine/thread_registry.h"

namespace engine {

namespace {

// Tabs and line breaks separate the fields and lines of the protocol, so a value that contained
// one would split the answer. Each becomes a space: "A\tB" is sent as "A B".
std::string clean(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r')
      c = ' ';
  }
  return out;
}

class Connection;

// Answers one question once; any thread, the first answer counts.
class FilterCallback : public CefCallback {
 public:
  // Holds the request as well as the connection, because the answer's User-Agent is read from the
  // request when the client answers, not when the question came in.
  FilterCallback(std::shared_ptr<Connection> connection, CefRefPtr<CefRequest> request)
      : connection_(std::move(connection)), request_(std::move(request)) {}
  void Continue() override { finish(true); }
  void Cancel() override { finish(false); }
  void finish(bool proceed);

 private:
  std::shared_ptr<Connection> connection_;
  CefRefPtr<CefRequest> request_;
  std::atomic<bool> answered_{false};
  IMPLEMENT_REFCOUNTING(FilterCallback);
};

}  // namespace

// The state that the socket callbacks use on TID_IO. The listener's callback and the connections
// hold a plain pointer to it, so it must outlive them; stop sees to that by waiting for shutdown.
struct RequestFilterServer::Core {
  GMainContext* io = nullptr;  // owned reference while started
  GSocket* listener = nullptr;
  GSource* source = nullptr;
  // These are the references that keep connections alive between events, since a connection's own
  // source holds just a weak one.
  std::set<std::shared_ptr<Connection>> connections;

  static gboolean onIncoming(GSocket* socket, GIOCondition, gpointer data);
  void shutdown();
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(GSocket* socket, RequestFilterServer::Core* core) : socket_(socket), core_(core) {}
  ~Connection() { close(); }

  // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
  // object.
  void start() {
    source_ = g_socket_create_source(socket_, G_IO_IN, nullptr);
    g_source_set_name(source_, "[engine] request filter connection");
    // A strong reference here would form a cycle, with the connection holding its source and the
    // source its connection. GLib runs the deleter when it drops the callback, which frees the
    // heap copy.
    std::weak_ptr<Connection>* weak = new std::weak_ptr<Connection>(shared_from_this());
    g_source_set_callback(source_, G_SOURCE_FUNC(&Connection::onReadable), weak, [](gpointer data) {
      delete static_cast<std::weak_ptr<Connection>*>(data);
    });
    g_source_attach(source_, core_->io);
  }
  void close() { closeListener(source_, socket_); }
  // Writes one answer line (TID_IO).
  void answer(const std::string& line) {
    if (!socket_)
      return;
    const char* data = line.data();
    size_t left = line.size();
    // One send may take just part of the line, so the loop goes on from the first unsent byte. On
    // an error the rest of the line is dropped.
    while (left > 0) {
      gssize sent = g_socket_send(socket_, data, left, nullptr, nullptr);
      if (sent <= 0)
        return;
      data += sent;
      left -= static_cast<size_t>(sent);
    }
  }

 private:
  static gboolean onReadable(GSocket*, GIOCondition, gpointer data) {
    // The locked reference keeps the connection alive to the end of this call, even after it is
    // erased from the set below.
    std::shared_ptr<Connection> self = static_cast<std::weak_ptr<Connection>*>(data)->lock();
    if (!self)
      return G_SOURCE_REMOVE;
    char buffer[4096];
    gssize got = g_socket_receive(self->socket_, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) {
      // The context lets go of the source as it is removed; this reference goes here.
      g_source_unref(std::exchange(self->source_, nullptr));
      g_socket_close(self->socket_, nullptr);
      self->core_->connections.erase(self);
      return G_SOURCE_REMOVE;
    }
    self->pending_.append(buffer, static_cast<size_t>(got));
    size_t end;
    // A read may end in the middle of a question or hold several. Each complete line is answered
    // in turn, and an unfinished tail stays in pending_ until the next read brings its line break.
    while ((end = self->pending_.find('\n')) != std::string::npos) {
      std::string line = self->pending_.substr(0, end);
      self->pending_.erase(0, end + 1);
      self->question(line);
    }
    return G_SOURCE_CONTINUE;
  }

  void question(const std::string& line) {
    std::string fields[4];
    size_t start = 0;
    // The fourth field takes the whole rest of the line, tabs included. After a missing separator,
    // `start` is the line's length and the remaining fields come out empty: "7\tGET" gives "7",
    // "GET", "" and "".
    for (int i = 0; i < 4; ++i) {
      size_t tab = i < 3 ? line.find('\t', start) : std::string::npos;
      fields[i] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      start = tab == std::string::npos ? line.size() : tab + 1;
    }
    const int browserId = std::atoi(fields[0].c_str());
    EngineContext* engine = EngineContext::get();
    CefRefPtr<BrowserImpl> browser = engine ? engine->browser(browserId) : nullptr;
    if (!browser) {
      // A page whose browser is gone (or never was) sends nothing.
      answer("X\n");
      return;
    }
    CefRefPtr<CefClient> client = browser->GetClient();
    CefRefPtr<CefRequestHandler> requestHandler = client ? client->GetRequestHandler() : nullptr;
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(fields[2]);
    request->SetMethod(fields[1].empty() ? "GET" : fields[1]);
    if (!fields[3].empty())
      request->SetHeaderByName("User-Agent", fields[3], true);
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    bool disableDefaultHandling = false;
    CefRefPtr<CefResourceRequestHandler> handler =
        requestHandler
            ? requestHandler->GetResourceRequestHandler(browser.get(), frame, request, false, false,
                                                        "", disableDefaultHandling)
            : nullptr;
    // With no handler to ask, the request goes on at once with the User-Agent it came with.
    if (!handler) {
      answer("C\t" + clean(fields[3]) + "\n");
      return;
    }
    CefRefPtr<FilterCallback> callback = new FilterCallback(shared_from_this(), request);
    askBeforeResourceLoad(handler, browser.get(), frame, request, callback.get());
  }

  GSocket* socket_;
  RequestFilterServer::Core* core_;
  GSource* source_ = nullptr;
  std::string pending_;
};

void FilterCallback::finish(bool proceed) {
  // The exchange makes the first caller the one that answers, even when Continue and Cancel race
  // on two threads.
  if (answered_.exchange(true))
    return;
  std::string line =
      proceed ? "C\t" + clean(request_->GetHeaderByName("User-Agent").ToString()) + "\n" : "X\n";
  // The task holds a weak reference, so a waiting answer does not prolong the connection's life;
  // if the connection is gone by then, the line is dropped.
  std::weak_ptr<Connection> weak = connection_;
  auto write = [weak, line] {
    if (auto connection = weak.lock())
      connection->answer(line);
  };
  if (CefCurrentlyOn(TID_IO))
    write();
  else
    CefPostTask(TID_IO, write);
}

}  // namespace

gboolean RequestFilterServer::Core::onIncoming(GSocket* socket, GIOCondition, gpointer data) {
  auto* core = static_cast<Core*>(data);
  GSocket* client = g_socket_accept(socket, nullptr, nullptr);
  if (!client)
    return G_SOURCE_CONTINUE;
  // Names in the abstract namespace have no file permissions, so any local user could connect. The
  // peer's uid must equal this process's own, and a peer whose credentials cannot be read is
  // refused too.
  g_autoptr(GCredentials) credentials = g_socket_get_credentials(client, nullptr);
  if (!credentials || g_credentials_get_unix_user(credentials, nullptr) != getuid()) {
    ENGINE_LOG(WARNING) << "[RequestFilterServer] connection of another user refused";
    g_socket_close(client, nullptr);
    g_object_unref(client);
    return G_SOURCE_CONTINUE;
  }
  g_socket_set_blocking(client, TRUE);
  auto connection = std::make_shared<Connection>(client, core);
  core->connections.insert(connection);
  connection->start();
  return G_SOURCE_CONTINUE;
}

void RequestFilterServer::Core::shutdown() {
  closeListener(source, listener);
  // The set is emptied before the connections are closed, so the loop runs over a local copy that
  // nothing else can change. The clear is needed because a moved-from set has no guaranteed
  // content.
  auto open = std::move(connections);
  connections.clear();
  for (auto& connection : open)
    connection->close();
  if (io)
    g_main_context_unref(std::exchange(io, nullptr));
}

RequestFilterServer::RequestFilterServer() : core_(std::make_shared<Core>()) {}

RequestFilterServer::~RequestFilterServer() {
  stop();
}

bool RequestFilterServer::start() {
  // A non-empty address_ marks the server as started, so a second call changes nothing.
  if (!address_.empty())
    return true;
  // The context comes with a reference: the failure path below releases it, and on success it
  // passes to core_->io, where shutdown releases it.
  GMainContext* io = threadContext(TID_IO);
  if (!io) {
    ENGINE_LOG(ERROR) << "[RequestFilterServer] cannot start: the IO thread does not run";
    return false;
  }
  std::random_device random;
  char name[96];
  // The process id and two random numbers, each padded to eight hex digits, keep the names of
  // several processes or servers apart.
  std::snprintf(name, sizeof name, "velkor-request-filter-%d-%08x%08x", static_cast<int>(getpid()),
                random(), random());
  GError* error = nullptr;
  GSocket* listener =
      g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error);
  g_autoptr(GSocketAddress) address =
      g_unix_socket_address_new_with_type(name, -1, G_UNIX_SOCKET_ADDRESS_ABSTRACT);
  if (!listener || !g_socket_bind(listener, address, FALSE, &error) ||
      !g_socket_listen(listener, &error)) {
    ENGINE_LOG(ERROR) << "[RequestFilterServer] cannot listen: " << (error ? error->message : "");
    g_clear_error(&error);
    g_clear_object(&listener);
    g_main_context_unref(io);
    return false;
  }
  core_->listener = listener;
  core_->source =
      watchListener(listener, "[engine] request filter", &Core::onIncoming, core_.get(), io);
  core_->io = io;
  address_ = name;
  return true;
}

void RequestFilterServer::stop() {
  if (address_.empty())
    return;
  address_.clear();
  // The server waits until shutdown has run on TID_IO, so no socket callback can still use the
  // core's plain pointer once stop returns.
  std::shared_ptr<Core> core = core_;
  runOnIoAndWait([core] { core->shutdown(); });
}

}  // namespace engine
