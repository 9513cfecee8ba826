// The monitor pipe over an nng pair1 socket. Receives and sends never wait: the
// reader polls, and the watchdog texts are dropped when no peer is there.
#include "common/message_pipe.h"

#include <nng/protocol/pair1/pair.h>
#include <nng/transport/ipc/ipc.h>

#include "common/logger.h"

MessagePipe::MessagePipe(const std::string& name, bool listen) {
  LOG(INFO) << "[MessagePipe] ctor " << name;
  if (nng_pair1_open(&socket_) != 0) {
    LOG(WARNING) << "[MessagePipe] error opening pair";
    failed_ = true;
    return;
  }
  const std::string url = "ipc:///tmp/" + name;
  if (listen) {
    // The socket file is the user's alone: no other user's process can feed or
    // disarm the watchdog.
    nng_listener listener;
    if (nng_listener_create(&listener, socket_, url.c_str()) != 0 ||
        nng_listener_set_int(listener, NNG_OPT_IPC_PERMISSIONS, 0600) != 0 ||
        nng_listener_start(listener, 0) != 0) {
      LOG(WARNING) << "[MessagePipe] error listening pair";
      failed_ = true;
    }
  } else if (nng_dial(socket_, url.c_str(), nullptr, 0) != 0) {
    LOG(WARNING) << "[MessagePipe] error dialing pair";
    failed_ = true;
  }
}

MessagePipe::~MessagePipe() {
  if (!closed_) {
    close();
  }
}

std::string MessagePipe::receive() {
  nng_msg* msg = nullptr;
  const int rv = nng_recvmsg(socket_, &msg, NNG_FLAG_NONBLOCK);
  if (rv == 0) {
    std::string text(static_cast<const char*>(nng_msg_body(msg)), nng_msg_len(msg));
    LOG(INFO) << "[MessagePipe] Received message: " << text;
    nng_msg_free(msg);
    return text;
  }
  if (rv != NNG_EAGAIN) {
    LOG(WARNING) << "[MessagePipe] Failed to receive message" << rv;
  }
  return std::string();
}

bool MessagePipe::send(const std::string& text) {
  nng_msg* msg = nullptr;
  if (nng_msg_alloc(&msg, 0) != 0) {
    LOG(INFO) << "[MessagePipe] Failed to allocate message";
    return true;
  }
  if (nng_msg_append(msg, text.data(), text.size()) != 0) {
    LOG(INFO) << "[MessagePipe] Failed to allocate message";
    nng_msg_free(msg);
    return true;
  }
  LOG(INFO) << "[MessagePipe] Sending message..." << text;
  const int rv = nng_sendmsg(socket_, msg, NNG_FLAG_NONBLOCK);
  if (rv != 0) {
    LOG(INFO) << "[MessagePipe] Failed to send message with error: " << nng_strerror(rv);
    nng_msg_free(msg);
    return true;
  }
  return false;
}

void MessagePipe::close() {
  closed_ = true;
  nng_close(socket_);
}
