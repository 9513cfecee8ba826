// Pseudo-terminal pairs for the serial tests (see pty_pair.h).
#include "support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace velkor::test {

PtyPair::PtyPair() {
  char name[128] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    perror("openpty");
    abort();
  }
  slave_path_ = name;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair() {
  closeMaster();
  if (slave_ >= 0)
    close(slave_);
}

void PtyPair::linkAs(const std::filesystem::path& link) const {
  std::error_code error;
  std::filesystem::remove(link, error);
  std::filesystem::create_symlink(slave_path_, link);
}

void PtyPair::closeMaster() {
  if (master_ >= 0)
    close(master_);
  master_ = -1;
}

bool PtyPair::send(std::string_view bytes) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    pollfd p = {master_, POLLOUT, 0};
    poll(&p, 1, 100);
  }
  return true;
}

std::string PtyPair::receive(size_t count, std::chrono::milliseconds limit) const {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (got.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    const ssize_t n = read(master_, buffer, sizeof(buffer));
    if (n > 0)
      got.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || (p.revents & POLLHUP))
      break;
  }
  return got;
}

size_t PtyPair::drain() const {
  size_t total = 0;
  char buffer[4096];
  for (ssize_t n; (n = read(master_, buffer, sizeof(buffer))) > 0;)
    total += static_cast<size_t>(n);
  return total;
}

termios PtyPair::attributes() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

uint32_t PtyPair::outputSpeed() const {
  return terminalOutputSpeed(slave_);
}

}  // namespace velkor::test
