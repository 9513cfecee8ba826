// Interrupted calls are retried where a retry cannot wait longer than the caller asked
// (transfers and binds); an interrupted poll or accept returns to the caller's loop,
// which checks its own stop and deadlines first.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform {

namespace {

int64_t transferResult(ssize_t n) {
  if (n >= 0)
    return n;
  return errno == EAGAIN || errno == EWOULDBLOCK ? Socket::kWouldBlock : Socket::kFailed;
}

template <class Call>
ssize_t retried(Call call) {
  ssize_t n;
  do {
    n = call();
  } while (n < 0 && errno == EINTR);
  return n;
}

bool setOption(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

Socket::~Socket() {
  close();
}

Socket::Socket(Socket&& other) noexcept : fd_(other.release()) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

Socket Socket::tcp() {
  return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

Socket Socket::udp() {
  return Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
}

int Socket::release() {
  return std::exchange(fd_, -1);
}

void Socket::close() {
  if (fd_ >= 0)
    ::close(std::exchange(fd_, -1));
}

bool Socket::setReuseAddress() {
  return setOption(fd_, SOL_SOCKET, SO_REUSEADDR, 1);
}

bool Socket::setBroadcast() {
  return setOption(fd_, SOL_SOCKET, SO_BROADCAST, 1);
}

bool Socket::setNoDelay() {
  return setOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
}

bool Socket::setTimeouts(int milliseconds) {
  timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
  bool receive = setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
  bool send = setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
  return receive && send;
}

bool Socket::setBlocking(bool blocking) {
  int flags = fcntl(fd_, F_GETFL);
  if (flags < 0)
    return false;
  flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return fcntl(fd_, F_SETFL, flags) == 0;
}

int Socket::bind(const std::string& address, uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (address.empty())
    local.sin_addr.s_addr = htonl(INADDR_ANY);
  else if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1)
    return EADDRNOTAVAIL;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0)
    return 0;
  return errno;
}

bool Socket::listen() {
  return ::listen(fd_, SOMAXCONN) == 0;
}

uint16_t Socket::localPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return 0;
  return ntohs(local.sin_port);
}

void Socket::shutdown() {
  ::shutdown(fd_, SHUT_RDWR);
}

Socket Socket::accept(bool& failed, bool* exhausted) {
  int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  const int error = errno;
  failed = fd < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
  if (exhausted) {
    *exhausted =
        failed && (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM);
  }
  return Socket(fd);
}

int64_t Socket::receive(char* buffer, size_t length) {
  return transferResult(retried([&] { return ::recv(fd_, buffer, length, 0); }));
}

int64_t Socket::receiveNow(char* buffer, size_t length) {
  return transferResult(retried([&] { return ::recv(fd_, buffer, length, MSG_DONTWAIT); }));
}

int64_t Socket::receiveDatagram(char* buffer, size_t length) {
  return transferResult(
      retried([&] { return ::recv(fd_, buffer, length, MSG_TRUNC | MSG_DONTWAIT); }));
}

int64_t Socket::send(const char* bytes, size_t length) {
  return transferResult(retried([&] { return ::send(fd_, bytes, length, MSG_NOSIGNAL); }));
}

int64_t Socket::sendNow(const char* bytes, size_t length) {
  return transferResult(
      retried([&] { return ::send(fd_, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT); }));
}

int64_t Socket::broadcast(const char* bytes, size_t length, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  ssize_t n = retried(
      [&] { return ::sendto(fd_, bytes, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to); });
  return n < 0 ? kFailed : n;
}

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0)
    ::close(fd_);
}

void WakeEvent::signal() {
  if (fd_ < 0)
    return;
  uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

void WakeEvent::drain() {
  if (fd_ < 0)
    return;
  uint64_t count;
  (void)!::read(fd_, &count, sizeof count);
}

size_t PollSet::addReadable(int fd) {
  fds_.push_back({fd, POLLIN, 0});
  return fds_.size() - 1;
}

size_t PollSet::addWritable(int fd) {
  fds_.push_back({fd, POLLOUT, 0});
  return fds_.size() - 1;
}

int PollSet::wait(int timeoutMs) {
  for (pollfd& fd : fds_)
    fd.revents = 0;
  int ready = ::poll(fds_.data(), fds_.size(), timeoutMs);
  if (ready < 0 && errno == EINTR)
    return 0;
  return ready;
}

int PollSet::waitUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return wait(static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX)));
}

}  // namespace platform
