// The UDP reader waits on the socket and a wake event together: closing a socket does
// not wake a thread blocked in a receive on Linux, so a stop signals the event, joins the
// reader, and only then closes the socket.
#include "player/renderer/playback_sync_renderer.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/logger.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"
#include "platform/child_process.h"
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
  return CefPostTask(TID_RENDERER, [link = link_, message = std::move(message)] {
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

bool PlaybackSyncRenderer::Execute(const CefString& name,
                                   CefRefPtr<CefV8Value> object,
                                   const CefV8ValueList& arguments,
                                   CefRefPtr<CefV8Value>& retval,
                                   CefString& exception) {
  CEF_REQUIRE_RENDERER_THREAD();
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
  if (wake_)
    wake_->signal();
  if (listenThread_) {
    LOG(INFO) << listenStopLine;
    listenThread_->join();
    listenThread_.reset();
  }
  socket_.close();
  wake_.reset();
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

  if (socket_.valid())
    LOG(INFO) << "[PlaybackSyncRenderer] closing active socket" << socket_.fd();
  else
    LOG(INFO) << "[PlaybackSyncRenderer] no active socket";
  tearDown("[PlaybackSyncRenderer] stopping read thread");
  // The old UDP reader reads the port when it binds: stored only once it is joined.
  role_ = role;
  port_ = port;

  socket_ = platform::Socket::udp();
  if (!socket_.valid()) {
    LOG(WARNING) << "[PlaybackSyncRenderer] error creating socket";
    return;
  }
  LOG(INFO) << "[PlaybackSyncRenderer] active socket is" << socket_.fd();
  const bool follower = role == kFollower;
  pubsub_ = std::make_unique<MessagePubSub>("sync" + std::to_string(port), follower);
  if (!socket_.setBroadcast()) {
    LOG(WARNING) << "[PlaybackSyncRenderer] setsockopt failed";
    return;
  }
  if (!follower) {
    LOG(INFO) << "[PlaybackSyncRenderer] we are leader, stop listening threads";
    return;
  }
  LOG(INFO) << "[PlaybackSyncRenderer] we are follower starting listening thread";
  wake_ = std::make_unique<platform::WakeEvent>();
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
  if (socket_.valid()) {
    int64_t sent =
        socket_.broadcast(message.data(), message.size(), static_cast<uint16_t>(port_ & 0xffff));
    if (sent < 0)
      LOG(INFO) << "[PlaybackSyncRenderer] sendSyncMessage sent " << static_cast<long>(sent) << " "
                << platform::errorText(errno);
    else
      LOG(INFO) << "[PlaybackSyncRenderer] sendSyncMessage sent " << static_cast<long>(sent) << " ";
  }
  if (pubsub_) {
    pubsub_->publish(message);
    LOG(INFO) << "[PlaybackSyncRenderer] sendSyncMessage sent to pubsub " << message;
  }
}

void PlaybackSyncRenderer::onContextReleased() {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[PlaybackSyncRenderer] onContextReleased";
  tearDown(kSocketThreadStopLine);
  context_ = nullptr;
  handler_ = nullptr;
  role_.clear();
  port_ = 0;
}

void PlaybackSyncRenderer::listeningLoop(PlaybackSyncRenderer* self) {
  if (self->socket_.bind("", static_cast<uint16_t>(self->port_ & 0xffff)) != 0) {
    LOG(WARNING) << "[PlaybackSyncManager] bind failed";
    return;
  }
  LOG(INFO) << "[PlaybackSyncRenderer] entering listening loop";
  char buffer[kReceiveBufferSize];
  platform::PollSet fds;
  const size_t datagrams = fds.addReadable(self->socket_.fd());
  const size_t woken = fds.addReadable(self->wake_->fd());
  while (true) {
    int r = fds.wait(-1);
    if (r < 0 || fds.readable(woken) || fds.failed(datagrams))
      break;
    // The datagram's real length tells an oversized one from one that fits, so it is
    // dropped without ending the loop.
    int64_t n = self->socket_.receiveDatagram(buffer, sizeof(buffer));
    if (n == platform::Socket::kWouldBlock)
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
                                         const std::shared_ptr<const std::string>& message) {
  CEF_REQUIRE_RENDERER_THREAD();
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
