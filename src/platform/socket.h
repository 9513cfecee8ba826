// The socket helper: owned IPv4 sockets, an eventfd wake-up and a poll set, for the
// servers and readers that wait on several descriptors at once (the local web API's
// HTTP server, playback sync). Only the calls those use: non-blocking and blocking
// receives and sends, accept, bind, broadcast, and waiting until a descriptor is ready,
// a deadline passes or another thread wakes the waiter.
//
// Threads: a Socket and a PollSet belong to one thread at a time; WakeEvent::signal may
// be called from any thread while another waits on the event. Descriptors are
// close-on-exec and closed when their owner goes.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class Socket {
 public:
  // Results of the transfer calls other than a byte count; errno tells why.
  static constexpr int64_t kFailed = -1;
  static constexpr int64_t kWouldBlock = -2;  // nothing could move without waiting

  Socket() = default;
  // Takes ownership of the socket `fd`.
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A TCP socket, non-blocking; invalid when the system refuses one.
  static Socket tcp();
  // A UDP socket, blocking; invalid when the system refuses one.
  static Socket udp();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives the descriptor up without closing it; -1 when none.
  int release();
  void close();

  // Options; false when the system refuses them.
  bool setReuseAddress();
  bool setBroadcast();
  bool setNoDelay();
  // Receive and send time-out of blocking calls.
  bool setTimeouts(int milliseconds);
  bool setBlocking(bool blocking);

  // Binds to the IPv4 address literal `address`, or to every address when it is empty.
  // 0, or the errno of the failure (EADDRNOTAVAIL when `address` is no literal).
  int bind(const std::string& address, uint16_t port);
  // Listens with the longest backlog the system allows; false with errno set.
  bool listen();
  // The bound port, 0 when unknown.
  uint16_t localPort() const;
  // Disallows further receives and sends on the connection.
  void shutdown();

  // A waiting connection, non-blocking, with the listener's no-delay and time-out
  // options (Linux copies them). Invalid when there is none: `failed` is false
  // when none was waiting (or a signal came first), true when accepting failed. When
  // given, `exhausted` tells a failure for want of descriptors or memory, which leaves
  // the connection waiting (the listener stays readable).
  Socket accept(bool& failed, bool* exhausted = nullptr);

  // One receive in the socket's own mode: the byte count, 0 when the peer closed,
  // kWouldBlock (non-blocking socket, or the receive time-out passed) or kFailed.
  int64_t receive(char* buffer, size_t length);
  // The same without waiting, whatever the socket's mode.
  int64_t receiveNow(char* buffer, size_t length);
  // One datagram without waiting: its full length, also when it was longer than
  // `length` and cut; kWouldBlock or kFailed.
  int64_t receiveDatagram(char* buffer, size_t length);
  // One send in the socket's own mode, never raising SIGPIPE: the bytes sent,
  // kWouldBlock or kFailed.
  int64_t send(const char* bytes, size_t length);
  // The same without waiting, whatever the socket's mode.
  int64_t sendNow(const char* bytes, size_t length);
  // One datagram to the IPv4 broadcast address on `port`: the bytes sent or kFailed.
  int64_t broadcast(const char* bytes, size_t length, uint16_t port);

 private:
  int fd_ = -1;
};

// A wake-up for a thread waiting in a PollSet: signal() makes the event's descriptor
// readable until drain(). An eventfd, non-blocking.
class WakeEvent {
 public:
  // invalid() when the system refuses an eventfd; signal and drain do nothing then.
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Any thread.
  void signal();
  // The waiting thread: makes the descriptor unready again.
  void drain();

 private:
  const int fd_;
};

// The descriptors one wait watches. Filled anew for each wait: clear, add, wait, then
// ask each index what happened.
class PollSet {
 public:
  using Clock = std::chrono::steady_clock;

  void clear() { fds_.clear(); }
  // Watches `fd` for reading; its index.
  size_t addReadable(int fd);
  // Watches `fd` for writing; its index.
  size_t addWritable(int fd);

  // Waits until a descriptor is ready or `timeoutMs` passed (-1: no limit). The count
  // of ready descriptors, 0 after the time or a signal, -1 on failure (errno set).
  int wait(int timeoutMs);
  // The same until `deadline` (at once when it has passed).
  int waitUntil(Clock::time_point deadline);

  // Anything happened on descriptor `index` (ready, hung up or failed).
  bool woke(size_t index) const { return fds_[index].revents != 0; }
  // Descriptor `index` is readable.
  bool readable(size_t index) const { return fds_[index].revents & POLLIN; }
  // Descriptor `index` failed or is no open descriptor.
  bool failed(size_t index) const { return fds_[index].revents & (POLLERR | POLLNVAL); }

 private:
  std::vector<pollfd> fds_;
};

}  // namespace platform
