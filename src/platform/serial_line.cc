// Serial terminals over the kernel's termios2 interface, which carries any baud rate
// (BOTHER) beside the classic rate codes. It is used alone here: <termios.h> declares
// another struct of the same name, so this file includes only the kernel's definitions.
#include "platform/serial_line.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

namespace platform {

struct SerialLine::Settings {
  termios2 value{};
};

namespace {

struct RateCode {
  uint32_t baud;
  tcflag_t code;
};

constexpr RateCode kRateCodes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000}};

// The classic code of `baud`, or BOTHER for a rate that has none.
tcflag_t rateCode(uint32_t baud) {
  for (const RateCode& r : kRateCodes) {
    if (r.baud == baud)
      return r.code;
  }
  return BOTHER;
}

// ENOTTY when the system files the character device `rdev` under a class other than
// tty; 0 when it is a terminal or not filed at all (pseudo-terminal slaves are not).
int checkTerminalClass(dev_t rdev) {
  const std::string entry = "/sys/dev/char/" + std::to_string(major(rdev)) + ":" +
                            std::to_string(minor(rdev)) + "/subsystem";
  std::error_code error;
  const std::filesystem::path subsystem = std::filesystem::read_symlink(entry, error);
  if (error)
    return 0;
  return subsystem.filename() == "tty" ? 0 : ENOTTY;
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

SerialLine::SerialLine()
    : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), settings_(std::make_unique<Settings>()) {}

SerialLine::~SerialLine() {
  close();
  if (wake_fd_ >= 0)
    ::close(wake_fd_);
}

int SerialLine::open(const std::filesystem::path& path) {
  close();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return errno;
  if (!S_ISCHR(info.st_mode))
    return ENOTTY;
  if (int error = checkTerminalClass(info.st_rdev))
    return error;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno;
  // The flock keeps out every other holder that takes it (another player, whoever runs
  // it); the terminal's exclusive mode keeps out other openers, except a process with
  // CAP_SYS_ADMIN (root), which it lets through.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  fd_ = fd;
  return 0;
}

int SerialLine::readSettings() {
  if (::ioctl(fd_, TCGETS2, &settings_->value) != 0)
    return errno;
  return 0;
}

int SerialLine::applyFraming(const SerialFraming& framing) {
  termios2 t = settings_->value;
  t.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;

  bool valid = framing.baud != 0;
  switch (framing.dataBits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    case 8:
      t.c_cflag |= CS8;
      break;
    default:
      valid = false;
  }
  switch (framing.parity) {
    case SerialParity::kNone:
      break;
    case SerialParity::kOdd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case SerialParity::kEven:
      t.c_cflag |= PARENB;
      break;
    case SerialParity::kMark:
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case SerialParity::kSpace:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (framing.parity != SerialParity::kNone)
    t.c_iflag |= INPCK;
  if (framing.stopBits == 2)
    t.c_cflag |= CSTOPB;
  else if (framing.stopBits != 1)
    valid = false;
  switch (framing.flow) {
    case SerialFlow::kNone:
      break;
    case SerialFlow::kHardware:
      t.c_cflag |= CRTSCTS;
      break;
    case SerialFlow::kSoftware:
      t.c_iflag |= IXON | IXOFF;
      break;
  }
  t.c_cflag |= rateCode(framing.baud);
  t.c_ispeed = framing.baud;
  t.c_ospeed = framing.baud;
  built_ = {t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag};
  if (!valid)
    return EINVAL;

  if (::ioctl(fd_, TCSETS2, &t) != 0)
    return errno;
  termios2 kept{};
  if (::ioctl(fd_, TCGETS2, &kept) != 0)
    return errno;
  if ((kept.c_cflag & CBAUD) == B0 || kept.c_ospeed != framing.baud)
    return EINVAL;
  // Opening raised RTS; only the hardware handshake drives it from here on.
  rts_off_ = kRtsLeftOn;
  if (framing.flow != SerialFlow::kHardware) {
    const int rts = TIOCM_RTS;
    rts_off_ = ::ioctl(fd_, TIOCMBIC, &rts) == 0 ? 0 : errno;
  }
  return 0;
}

SerialTransfer SerialLine::read(uint8_t* buffer, size_t capacity, int timeoutMs) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, timeoutMs);
  if (ready < 0)
    return {0, errno == EINTR ? 0 : errno};
  if (ready == 0 || fds[1].revents)
    return {};
  if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
    return {0, EIO};
  const ssize_t n = ::read(fd_, buffer, capacity);
  if (n > 0)
    return {static_cast<size_t>(n), 0};
  if (n == 0)
    return {0, EIO};
  if (errno == EAGAIN || errno == EINTR)
    return {};
  return {0, errno};
}

int SerialLine::queryState() {
  termios2 t{};
  if (::ioctl(fd_, TCGETS2, &t) != 0)
    return errno;
  return 0;
}

SerialTransfer SerialLine::write(const uint8_t* data, size_t size, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  SerialTransfer done;
  while (done.count < size) {
    const ssize_t n = ::write(fd_, data + done.count, size - done.count);
    if (n > 0) {
      done.count += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      done.error = errno;
      return done;
    }
    const int left = remainingMs(deadline);
    if (left == 0)
      return done;
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, left);
    if (ready < 0 && errno != EINTR) {
      done.error = errno;
      return done;
    }
    if (ready > 0 && fds[1].revents)
      return done;
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
      done.error = EIO;
      return done;
    }
  }
  return done;
}

void SerialLine::pause(int timeoutMs) {
  pollfd wake = {wake_fd_, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (int left = timeoutMs; left > 0; left = remainingMs(deadline)) {
    const int ready = ::poll(&wake, 1, left);
    if (ready > 0 || (ready < 0 && errno != EINTR))
      return;
  }
}

void SerialLine::interrupt() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof(one));
}

void SerialLine::close() {
  rts_off_ = kRtsLeftOn;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace platform
