// The UDP reader waits on the socket and an eventfd together: closing a socket does not
// wake a thread blocked in a receive on Linux, so a stop signals the eventfd, joins the
// reader, and only then closes the socket.
#include "player/renderer/playback_sync_renderer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/logger.h"
#include "engine/cef_task.h"
#include "platform/signal_stack.h"

namespace {

constexpr char kStart[] = "startPlaybackSync";
constexpr char kStop[] = "stopPlaybackSync";
constexpr char kSend[] = "sendPlaybackSync";
constexpr char kFollower[] = "follower";
constexpr char kSocketThreadStopLine[] = "[PlaybackSyncRenderer] stopping socket read thread";
constexpr auto kIdleSleep = std::chrono::milliseconds(500);

uint32_t uintOf(CefRefPtr<CefV8Value> value) {
  if (value && value->IsUInt())
    return value->GetUIntValue();
  if (value && value->IsInt())
    return static_cast<uint32_t>(value->GetIntValue());
  return 0;
}

std::string stringOf(CefRefPtr<CefV8Value> value) {
  return value && value->IsString() ? value->GetStringValue().ToString() : std::string();
}

}  // namespace

PlaybackSyncRenderer::PlaybackSyncRenderer(CefRefPtr<CefV8Context> context)
    : context_(context), link_(std::make_shared<Link>()) {
  link_->owner = this;
}

PlaybackSyncRenderer::~PlaybackSyncRenderer() {
  {
    std::lock_guard lock(link_->mutex);
    link_->owner = nullptr;
  }
  tearDown(kSocketThreadStopLine);
}

bool PlaybackSyncRenderer::post(std::shared_ptr<const std::string> message) {
  return CefPostTask(TID_RENDERER, [link = link_, message] {
    CefRefPtr<PlaybackSyncRenderer> self;
    {
      std::lock_guard lock(link->mutex);
      self = link->owner;
    }
    if (self)
      handleMessage(self, message);
  });
}

void PlaybackSyncRenderer::bindNet(CefRefPtr<PlaybackSyncRenderer> handler,
                                   CefRefPtr<CefV8Value> net) {
  for (const char* name : {kStart, kStop, kSend})
    net->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

bool PlaybackSyncRenderer::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                                   const CefV8ValueList& arguments,
                                   CefRefPtr<CefV8Value>& retval, CefString& exception) {
  if (name == kStart) {
    if (arguments.size() != 3) {
      exception = std::string(kStart) + " requires (role: string, port: number, handler: function)";
      return true;
    }
    handler_ = arguments[2];
    startSyncServer(arguments);
  } else if (name == kStop) {
    stopSyncServer();
  } else if (name == kSend) {
    sendSyncMessage(arguments);
  } else {
    return false;
  }
  retval = CefV8Value::CreateUndefined();
  return true;
}

void PlaybackSyncRenderer::tearDown(const char* listenStopLine) {
  if (wake_ >= 0) {
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof(one));
  }
  if (listenThread_) {
    LOG(INFO) << listenStopLine;
    listenThread_->join();
    listenThread_.reset();
  }
  if (socket_ >= 0) {
    close(socket_);
    socket_ = -1;
  }
  if (wake_ >= 0) {
    close(wake_);
    wake_ = -1;
  }
  if (pubsub_)
    pubsub_->close();
  if (pubsubThread_) {
    LOG(INFO) << "[PlaybackSyncRenderer] stopping pubsub thread";
    pubsubThread_->join();
    pubsubThread_.reset();
  }
  pubsub_.reset();
}

void PlaybackSyncRenderer::startSyncServer(const CefV8ValueList& arguments) {
  if (arguments.size() != 3) {
    LOG(WARNING) << "[PlaybackSyncRenderer] startSyncServer error, invalid params";
    return;
  }
  const std::string role = stringOf(arguments[0]);
  const uint32_t port = uintOf(arguments[1]);
  handler_ = arguments[2];
  LOG(INFO) << "[PlaybackSyncRenderer] startSyncServer " << role << " " << port;
  if (role == role_ && port == port_)
    return;
  role_ = role;
  port_ = port;

  if (socket_ >= 0)
    LOG(INFO) << "[PlaybackSyncRenderer] closing active socket" << socket_;
  else
    LOG(INFO) << "[PlaybackSyncRenderer] no active socket";
  tearDown("[PlaybackSyncRenderer] stopping read thread");

  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (socket_ < 0) {
    LOG(WARNING) << "[PlaybackSyncRenderer] error creating socket";
    return;
  }
  LOG(INFO) << "[PlaybackSyncRenderer] active socket is" << socket_;
  const bool follower = role == kFollower;
  pubsub_ = std::make_unique<MessagePubSub>("sync" + std::to_string(port), follower);
  int on = 1;
  if (setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
    LOG(WARNING) << "[PlaybackSyncRenderer] setsockopt failed";
    return;
  }
  if (!follower) {
    LOG(INFO) << "[PlaybackSyncRenderer] we are leader, stop listening threads";
    return;
  }
  LOG(INFO) << "[PlaybackSyncRenderer] we are follower starting listening thread";
  wake_ = eventfd(0, EFD_CLOEXEC);
  listenThread_ = std::make_unique<std::thread>(platform::startThread(listeningLoop, this));
  pubsubThread_ = std::make_unique<std::thread>(platform::startThread(pubsubReadLoop, this));
}

void PlaybackSyncRenderer::stopSyncServer() {
  LOG(INFO) << "[PlaybackSyncRenderer] stopSyncServer";
  tearDown(kSocketThreadStopLine);
  role_.clear();
  port_ = 0;
  LOG(INFO) << "[PlaybackSyncRenderer] stopSyncServer done";
}

void PlaybackSyncRenderer::sendSyncMessage(const CefV8ValueList& arguments) {
  const std::string message = arguments.empty() ? std::string() : stringOf(arguments[0]);
  LOG(INFO) << "[PlaybackSyncRenderer] sendSyncMessage " << message;
  if (socket_ >= 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_ & 0xffff));
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    ssize_t sent = sendto(socket_, message.data(), message.size(), 0,
                          reinterpret_cast<sockaddr*>(&to), sizeof(to));
    if (sent < 0)
      LOG(INFO) << "[PlaybackSyncRenderer] sendSyncMessage sent " << static_cast<long>(sent) << " "
                << strerror(errno);
    else
      LOG(INFO) << "[PlaybackSyncRenderer] sendSyncMessage sent " << static_cast<long>(sent) << " ";
  }
  if (pubsub_) {
    pubsub_->publish(message);
    LOG(INFO) << "[PlaybackSyncRenderer] sendSyncMessage sent to pubsub " << message;
  }
}

void PlaybackSyncRenderer::onContextReleased() {
  LOG(INFO) << "[PlaybackSyncRenderer] onContextReleased";
  tearDown(kSocketThreadStopLine);
  context_ = nullptr;
  handler_ = nullptr;
  role_.clear();
  port_ = 0;
}

void PlaybackSyncRenderer::listeningLoop(PlaybackSyncRenderer* self) {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<uint16_t>(self->port_ & 0xffff));
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(self->socket_, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
    LOG(WARNING) << "[PlaybackSyncManager] bind failed";
    return;
  }
  LOG(INFO) << "[PlaybackSyncRenderer] entering listening loop";
  char buffer[kReceiveBufferSize];
  while (true) {
    pollfd fds[2] = {{self->socket_, POLLIN, 0}, {self->wake_, POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0 || (fds[1].revents & POLLIN) || (fds[0].revents & (POLLERR | POLLNVAL)))
      break;
    // MSG_TRUNC reports the datagram's real length, so an oversized one can be told
    // from one that fits and dropped without ending the loop.
    ssize_t n = recv(self->socket_, buffer, sizeof(buffer), MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      continue;
    if (n < 0)
      break;
    if (static_cast<size_t>(n) > sizeof(buffer)) {
      LOG(WARNING) << "[PlaybackSyncRenderer] dropped a datagram of" << static_cast<long>(n)
                   << "bytes";
      continue;
    }
    auto message = std::make_shared<const std::string>(buffer, static_cast<size_t>(n));
    if (!self->post(message))
      LOG(ERROR) << "[PlaybackSyncRenderer] failed to post UDP message to renderer thread";
  }
  LOG(INFO) << "[PlaybackSyncRenderer] listening thread exit";
}

void PlaybackSyncRenderer::pubsubReadLoop(PlaybackSyncRenderer* self) {
  LOG(INFO) << "[PlaybackSyncRenderer] entering pubsub read loop";
  MessagePubSub* pubsub = self->pubsub_.get();
  while (!pubsub->isShutdown()) {
    std::string text = pubsub->receive();
    if (pubsub->isShutdown())
      break;
    if (!text.empty()) {
      LOG(INFO) << "[PlaybackSyncRenderer] pubsub received message" << text;
      auto message = std::make_shared<const std::string>(std::move(text));
      if (!self->post(message))
        LOG(ERROR) << "[PlaybackSyncRenderer] failed to post pubsub message to renderer thread";
    } else {
      auto until = std::chrono::steady_clock::now() + kIdleSleep;
      while (!pubsub->isShutdown() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  LOG(INFO) << "[PlaybackSyncRenderer] pubsub thread exit";
}

void PlaybackSyncRenderer::handleMessage(CefRefPtr<PlaybackSyncRenderer> self,
                                         std::shared_ptr<const std::string> message) {
  if (!self->context_ || !self->context_->IsValid()) {
    LOG(WARNING) << "[PlaybackSyncRenderer] handleMessage: context is null or invalid";
    return;
  }
  self->context_->Enter();
  CefRefPtr<CefV8Value> result =
      self->handler_ ? self->handler_->ExecuteFunctionWithContext(
                           self->context_, nullptr, {CefV8Value::CreateString(*message)})
                     : nullptr;
  if (!result)
    LOG(WARNING) << "[PlaybackSyncRenderer] handleMessage callback failed";
  self->context_->Exit();
}
