// MessagePubSub: one nng publisher (pub0, listening) or subscriber (sub0, dialling,
// subscribed to everything) socket over the ipc transport at "ipc:///tmp/" + name,
// carrying playback-sync texts between players on one machine.
#pragma once

#include <nng/nng.h>

#include <atomic>
#include <mutex>
#include <string>

// Thread safety: one thread may wait in receive() while another calls close(), which
// makes that receive return at once. init() and close() are serialised by a mutex.
class MessagePubSub {
 public:
  // Stores the name and role and runs init(). A failed init is retried by the next
  // publish() or receive().
  MessagePubSub(const std::string& name, bool subscriber);
  // Shuts the socket down for good (closing it a second time after close() is harmless).
  ~MessagePubSub();
  MessagePubSub(const MessagePubSub&) = delete;
  MessagePubSub& operator=(const MessagePubSub&) = delete;

  // Opens the socket and listens (publisher) or dials (subscriber); sets ready on
  // success. Does nothing but log once shut down. Blocks only for the connect attempt.
  void init();

  // Sends the text as one message; true when sent. A publisher without subscribers
  // drops it. Never waits.
  bool publish(const std::string& text);

  // The next message, or "" after the 500 ms receive time-out, when shut down, or
  // when no socket can be set up. Called from the reader thread.
  std::string receive();

  // Shuts down and closes the socket; a receive waiting on another thread returns "".
  void close();

  bool ready() const { return ready_; }
  // True once close() ran (or the object is being destroyed).
  bool isShutdown() const { return shutdown_; }

 private:
  // Opens the socket of the role; called with mutex_ held.
  void initLocked();
  void closeSocket();
  nng_socket currentSocket();

  nng_socket socket_ = NNG_SOCKET_INITIALIZER;
  std::atomic<bool> ready_{false};
  std::atomic<bool> shutdown_{false};
  const std::string name_;
  const bool subscriber_;
  std::mutex mutex_;
};
