// The monitor pipe over an nng pair1 socket. Receives and sends never wait: the
// reader polls, and the watchdog texts are dropped when no peer is there. A short
// queue takes texts sent back to back.
#include "common/message_pipe.h"

#include <nng/protocol/pair1/pair.h>
#include <nng/transport/ipc/ipc.h>

#include <filesystem>
#include <system_error>

#include "common/logger.h"
#include "platform/known_folders.h"
#include "platform/named_lock.h"

namespace {
constexpr int kSendQueueLength = 16;
}  // namespace

MessagePipe::MessagePipe(const std::string& name, bool listen)
    : url_(address(name)), path_(folder() / name), listen_(listen) {
  LOG(INFO) << "[MessagePipe] ctor " << name;
  if (nng_pair1_open(&socket_) != 0) {
    LOG(WARNING) << "[MessagePipe] error opening pair";
    failed_ = true;
    return;
  }
  opened_ = true;
  // Sends never wait, so without a queue a text sent while the one before it is still
  // in flight (a "<PING" right after "<START") would be refused and lost.
  nng_socket_set_int(socket_, NNG_OPT_SENDBUF, kSendQueueLength);
  nng_pipe_notify(socket_, NNG_PIPE_EV_ADD_POST, &MessagePipe::onPipeEvent, this);
  nng_pipe_notify(socket_, NNG_PIPE_EV_REM_POST, &MessagePipe::onPipeEvent, this);
  if (listen) {
    std::lock_guard<std::mutex> guard(listen_mutex_);
    if (const int rv = startListener(); rv != 0) {
      LOG(ERROR) << "[MessagePipe] error listening pair" << url_ << nng_strerror(rv);
      failed_ = true;
    }
    return;
  }
  // Only a socket of this user's own is the monitor: another user's process that took
  // the name first must not receive the watchdog texts nor send the quit.
  if (const int rv = prepareFolder(); rv != 0) {
    LOG(WARNING) << "[MessagePipe] error dialing pair" << url_ << nng_strerror(rv);
    failed_ = true;
  } else if (std::error_code ec; std::filesystem::symlink_status(path_, ec).type() !=
                                     std::filesystem::file_type::not_found &&
                                 !platform::isOwnSocket(path_)) {
    LOG(WARNING) << "[MessagePipe] error dialing pair" << url_ << "is not this user's socket";
    failed_ = true;
  } else if (nng_dial(socket_, url_.c_str(), nullptr, 0) != 0) {
    LOG(WARNING) << "[MessagePipe] error dialing pair";
    failed_ = true;
  }
}

std::filesystem::path MessagePipe::folder() {
  const std::filesystem::path runtime = platform::userRuntimeFolder();
  return runtime.empty() ? platform::NamedLock::privateTmpFolder() : runtime;
}

std::string MessagePipe::address(const std::string& name) {
  return "ipc://" + (folder() / name).string();
}

int MessagePipe::prepareFolder() const {
  const std::filesystem::path parent = path_.parent_path();
  if (parent != platform::NamedLock::privateTmpFolder())
    return 0;
  const int error = platform::NamedLock::preparePrivateFolder(parent);
  return error == 0 ? 0 : NNG_ESYSERR + error;
}

int MessagePipe::startListener() {
  // The socket file is the user's alone, in a folder that no other user can write
  // into: no other user's process can feed or disarm the watchdog, nor take the name.
  int rv = prepareFolder();
  if (rv != 0)
    return rv;
  nng_listener listener;
  rv = nng_listener_create(&listener, socket_, url_.c_str());
  if (rv != 0)
    return rv;
  rv = nng_listener_set_int(listener, NNG_OPT_IPC_PERMISSIONS, 0600);
  if (rv == 0)
    rv = nng_listener_start(listener, 0);
  if (rv != 0)
    nng_listener_close(listener);
  return rv;
}

bool MessagePipe::listenAgain() {
  if (!listen_ || !opened_)
    return false;
  std::lock_guard<std::mutex> guard(listen_mutex_);
  if (!failed_)
    return true;
  if (closed_ || startListener() != 0)
    return false;
  LOG(INFO) << "[MessagePipe] listening on" << url_;
  failed_ = false;
  return true;
}

void MessagePipe::onPipeEvent(nng_pipe peer, nng_pipe_ev event, void* self) {
  auto* pipe = static_cast<MessagePipe*>(self);
  // A pipe that the socket refused (pair1 takes one peer) is removed without having been
  // added: only pipes that were added count.
  const uint32_t id = nng_pipe_id(peer);
  std::lock_guard<std::mutex> guard(pipe->peers_mutex_);
  if (event == NNG_PIPE_EV_ADD_POST)
    pipe->peer_ids_.insert(id);
  else
    pipe->peer_ids_.erase(id);
  pipe->peers_.store(static_cast<int>(pipe->peer_ids_.size()));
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
  const int rv =
      peers_.load() > 0 || closed_ ? nng_sendmsg(socket_, msg, NNG_FLAG_NONBLOCK) : NNG_EAGAIN;
  if (rv != 0) {
    LOG(INFO) << "[MessagePipe] Failed to send message with error: " << nng_strerror(rv);
    nng_msg_free(msg);
    return true;
  }
  return false;
}

void MessagePipe::close() {
  std::lock_guard<std::mutex> guard(listen_mutex_);
  closed_ = true;
  nng_close(socket_);
}
