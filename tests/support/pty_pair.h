// A pseudo-terminal for serial-port tests: the test holds the master side (the far end of
// the cable) and the slave side's descriptor, to read back the terminal settings the
// code under test applied. Closing the master unplugs the line.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velkor::test {

class PtyPair {
 public:
  // Opens a new pair (aborts the test program when the system has none).
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  // "/dev/pts/N".
  const std::string& slavePath() const { return slave_path_; }

  // Makes `link` a symbolic link to the slave's path.
  void linkAs(const std::filesystem::path& link) const;
  // Unplugs: closes the master (the slave side hangs up).
  void closeMaster();

  // Writes all of `bytes` to the master; false when it cannot within 10 s.
  bool send(std::string_view bytes) const;
  // Reads from the master until `count` bytes came or `limit` passed; what came.
  std::string receive(size_t count, std::chrono::milliseconds limit) const;
  // Reads and drops whatever the master holds now.
  size_t drain() const;

  // The slave's settings (tcgetattr).
  termios attributes() const;
  // The slave's output speed in bits per second, also a rate without a classic code.
  uint32_t outputSpeed() const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

// The output speed of terminal `fd` from the kernel's termios2 (0 when it cannot be read).
uint32_t terminalOutputSpeed(int fd);

}  // namespace velkor::test
