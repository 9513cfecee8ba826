// Publish/subscribe sockets for playback sync. Texts are bodies without terminator or
// header; the subscriber's 500 ms receive time-out bounds how long its reader thread
// takes to see a shutdown.
#include "common/message_pub_sub.h"

#include <nng/protocol/pubsub0/pub.h>
#include <nng/protocol/pubsub0/sub.h>

#include "common/logger.h"

namespace {

constexpr nng_duration kReceiveTimeoutMs = 500;

}  // namespace

MessagePubSub::MessagePubSub(const std::string& name, bool subscriber)
    : name_(name), subscriber_(subscriber) {
  LOG(INFO) << "[MessagePubSub] ctor";
  init();
}

MessagePubSub::~MessagePubSub() {
  LOG(INFO) << "[MessagePubSub] ~dtor";
  closeSocket();
}

void MessagePubSub::init() {
  std::lock_guard<std::mutex> lock(mutex_);
  initLocked();
}

void MessagePubSub::initLocked() {
  if (shutdown_) {
    LOG(WARNING) << "[MessagePubSub] bailing out of init because socket is shutdown";
    return;
  }
  LOG(INFO) << "[MessagePubSub] init";
  const std::string url = "ipc:///tmp/" + name_;
  int rv = 0;
  if (subscriber_) {
    if ((rv = nng_sub0_open(&socket_)) != 0) {
      LOG(WARNING) << "[MessagePubSub] Failed to open subscriber: " << nng_strerror(rv);
      return;
    }
    if ((rv = nng_socket_set(socket_, NNG_OPT_SUB_SUBSCRIBE, "", 0)) != 0) {
      LOG(WARNING) << "[MessagePubSub] Failed to subscribe: " << nng_strerror(rv);
      nng_close(socket_);
      return;
    }
    if ((rv = nng_socket_set_ms(socket_, NNG_OPT_RECVTIMEO, kReceiveTimeoutMs)) != 0) {
      LOG(WARNING) << "[MessagePubSub] Failed to set recv timeout: " << nng_strerror(rv);
    }
    if ((rv = nng_dial(socket_, url.c_str(), nullptr, 0)) != 0) {
      LOG(WARNING) << "[MessagePubSub] Failed to dial" << nng_strerror(rv);
      nng_close(socket_);
      return;
    }
    LOG(INFO) << "[MessagePubSub] Subscriber connected to " << url;
  } else {
    if ((rv = nng_pub0_open(&socket_)) != 0) {
      LOG(WARNING) << "[MessagePubSub] Failed to open publisher: " << nng_strerror(rv);
      return;
    }
    if ((rv = nng_listen(socket_, url.c_str(), nullptr, 0)) != 0) {
      LOG(WARNING) << "[MessagePubSub] Failed to listen: " << nng_strerror(rv);
      nng_close(socket_);
      return;
    }
    LOG(INFO) << "[MessagePubSub] Publisher listening on " << url;
  }
  ready_ = true;
}

nng_socket MessagePubSub::currentSocket() {
  std::lock_guard<std::mutex> lock(mutex_);
  return socket_;
}

bool MessagePubSub::publish(const std::string& text) {
  if (!ready_) {
    init();
    if (!ready_) {
      return false;
    }
  }
  const int rv = nng_send(currentSocket(), const_cast<char*>(text.data()), text.size(), 0);
  if (rv != 0) {
    LOG(WARNING) << "[MessagePubSub] Failed to publish: " << nng_strerror(rv);
    return false;
  }
  LOG(VERBOSE) << "[MessagePubSub] Published message of size " << text.size();
  return true;
}

std::string MessagePubSub::receive() {
  if (shutdown_) {
    return std::string();
  }
  if (!ready_) {
    init();
    if (!ready_) {
      return std::string();
    }
  }
  nng_msg* msg = nullptr;
  const int rv = nng_recvmsg(currentSocket(), &msg, 0);
  if (rv == 0) {
    std::string text(static_cast<const char*>(nng_msg_body(msg)), nng_msg_len(msg));
    LOG(VERBOSE) << "[MessagePubSub] Received message: " << text;
    nng_msg_free(msg);
    return text;
  }
  if (rv != NNG_ETIMEDOUT && rv != NNG_ECLOSED) {
    LOG(WARNING) << "[MessagePubSub] Failed to receive message: " << nng_strerror(rv);
  }
  return std::string();
}

void MessagePubSub::close() {
  closeSocket();
}

void MessagePubSub::closeSocket() {
  LOG(INFO) << "[MessagePubSub] Closing socket";
  std::lock_guard<std::mutex> lock(mutex_);
  shutdown_ = true;
  ready_ = false;
  nng_close(socket_);
}
