// MessagePipe: the local channel between the player and the monitor, one nng pair
// (version 1) socket over the ipc transport at "ipc:///tmp/" + name. Each message is
// one short text, its bytes without terminator or header.
#pragma once

#include <nng/nng.h>

#include <string>

class MessagePipe {
 public:
  // Opens the socket and listens on (listen true, the monitor) or dials (the player)
  // "ipc:///tmp/" + name. Dialling tries once, at once: when nobody listens the pipe
  // stays without a peer. Failures are logged and set failed(); the object is usable
  // in every case. Blocks only for the connect attempt.
  MessagePipe(const std::string& name, bool listen);
  // Closes the socket when close() has not run.
  ~MessagePipe();
  MessagePipe(const MessagePipe&) = delete;
  MessagePipe& operator=(const MessagePipe&) = delete;

  // One received text, or "" when none is waiting or on an error. Never blocks.
  // Called from the reader thread.
  std::string receive();

  // Sends the text as one message without blocking. Returns true when sending
  // failed, false when the socket took the message. Any thread.
  bool send(const std::string& text);

  // Closes the socket; later receives and sends fail as the library reports.
  // Called once, after the reader thread has ended.
  void close();

  // True when opening, listening or dialling failed.
  bool failed() const { return failed_; }

 private:
  nng_socket socket_ = NNG_SOCKET_INITIALIZER;
  bool failed_ = false;
  bool closed_ = false;
};
