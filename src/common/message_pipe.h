// MessagePipe: the local channel between the player and the monitor, one nng pair
// (version 1) socket over the ipc transport. Its socket file is `name` in the user's
// runtime folder ($XDG_RUNTIME_DIR, which no other user can write into) when there is
// one, else in the user's private folder in /tmp (the one the named locks use). Each
// message is one short text, its bytes without terminator or header.
#pragma once

#include <nng/nng.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

class MessagePipe {
 public:
  // Opens the socket and listens on (listen true, the monitor) or dials (the player)
  // address(name). Dialling tries once, at once: when nobody listens, or the socket
  // file is not this user's, the pipe stays without a peer. Failures are logged and set failed();
  // the object is usable in every case, and a failed listen can be tried again with listenAgain().
  // Blocks only for the connect attempt.
  MessagePipe(const std::string& name, bool listen);
  // Closes the socket when close() has not run.
  ~MessagePipe();
  MessagePipe(const MessagePipe&) = delete;
  MessagePipe& operator=(const MessagePipe&) = delete;

  // The address of the pipe `name`: "ipc://" and the socket file's path.
  static std::string address(const std::string& name);
  // The folder of the socket files: the user's runtime folder, else the private folder
  // in /tmp.
  static std::filesystem::path folder();

  // One received text, or "" when none is waiting or on an error. Never blocks.
  // Called from the reader thread.
  std::string receive();

  // Sends the text as one message without blocking. Returns true when sending
  // failed, false when the socket took the message. Any thread.
  bool send(const std::string& text);

  // A listening pipe whose listen failed tries it once more (the name may have been
  // taken by another process). True when the pipe listens now. Any thread.
  bool listenAgain();

  // Closes the socket; later receives and sends fail as the library reports.
  // Called once, after the reader thread has ended.
  void close();

  // True when opening, listening or dialling failed (and no later listen succeeded).
  bool failed() const { return failed_; }

 private:
  // Makes or checks the private folder when the socket file lies there; 0, else the
  // library's error code for the system's error.
  int prepareFolder() const;
  // Starts a listener on url_; the library's error code, 0 on success.
  int startListener();
  // Keeps the connected peers; called on the library's threads.
  static void onPipeEvent(nng_pipe pipe, nng_pipe_ev event, void* self);

  nng_socket socket_ = NNG_SOCKET_INITIALIZER;
  std::string url_;
  std::filesystem::path path_;  // the socket file
  bool listen_ = false;
  bool opened_ = false;
  std::atomic<bool> failed_{false};
  // Connected peers. Texts are queued only while there is one: with none a send
  // fails at once, as an unbuffered socket's would.
  std::atomic<int> peers_{0};
  std::mutex peers_mutex_;
  std::set<uint32_t> peer_ids_;  // the pipes added and not yet removed, under peers_mutex_
  std::atomic<bool> closed_{false};
  std::mutex listen_mutex_;
};
