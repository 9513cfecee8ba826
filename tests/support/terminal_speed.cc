// The kernel's termios2 view of a terminal, which holds any baud rate. Kept apart from
// pty_pair.cc: <termios.h> and the kernel's header define structs of the same name.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace velkor::test {

uint32_t terminalOutputSpeed(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0)
    return 0;
  return t.c_ospeed;
}

}  // namespace velkor::test
