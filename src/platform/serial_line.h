// One open serial terminal for a port's reader and writer threads: exclusive open that
// never waits for carrier, raw framing (data bits, parity including mark and space, stop
// bits, flow control, any baud rate), and reads and writes bounded in time that a close
// can cut short. Errors are errno values (0 = none).
//
// Thread-safety: open, the settings calls and close belong to the owner; once open, one
// thread may read (read, queryState, pause) while another writes, and interrupt() may be
// called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace platform {

enum class SerialParity { kNone, kOdd, kEven, kMark, kSpace };
enum class SerialFlow { kNone, kHardware, kSoftware };

struct SerialFraming {
  uint32_t baud = 9600;
  int dataBits = 8;  // 5 to 8; anything else is refused
  SerialParity parity = SerialParity::kNone;
  int stopBits = 1;  // 1 or 2
  SerialFlow flow = SerialFlow::kNone;
};

// The terminal flags of the settings last applied (the termios fields).
struct SerialFlags {
  uint32_t input = 0;
  uint32_t output = 0;
  uint32_t control = 0;
  uint32_t local = 0;
};

// Bytes moved by one read or write, and the error that ended it.
struct SerialTransfer {
  size_t count = 0;
  int error = 0;
};

class SerialLine {
 public:
  SerialLine();
  // Closes the line.
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Opens the terminal at `path` for reading and writing, non-blocking, not as the
  // controlling terminal, and takes it for this line alone: an exclusive flock, which
  // refuses every other line that takes it, and the terminal's exclusive mode, which
  // refuses other openers but lets root through. `path` must be a character
  // device; one that the system files under another class than tty is refused
  // (ENOTTY) before it is opened. 0 or the error.
  int open(const std::filesystem::path& path);
  bool isOpen() const { return fd_ >= 0; }

  // Reads the terminal's current settings, the base applyFraming builds on. ENOTTY for
  // a file that is not a terminal.
  int readSettings();
  // Applies raw mode with receiver on and modem lines ignored (CLOCAL), `framing` on
  // top of the settings read, then reads the speed back. EINVAL when the framing is out
  // of range, or when the line reports speed 0 or another speed than asked. Then, for
  // every flow but the hardware handshake, switches RTS off (see rtsOffResult).
  int applyFraming(const SerialFraming& framing);
  // The flags applyFraming built (also when the line refused them).
  const SerialFlags& builtFlags() const { return built_; }

  // kRtsLeftOn, or what switching RTS off gave: 0, or the errno of the refusal (ENOTTY
  // from a line without modem control lines, a pseudo-terminal among them), which does
  // not fail applyFraming.
  static constexpr int kRtsLeftOn = -1;
  int rtsOffResult() const { return rts_off_; }

  // Waits up to `timeoutMs` for input and reads up to `capacity` bytes. Nothing came
  // (or interrupt() was called): count 0, error 0. A hung-up line, an error condition
  // and end of file are failures (EIO); so is a failed read (its errno).
  SerialTransfer read(uint8_t* buffer, size_t capacity, int timeoutMs);
  // Asks the terminal for its settings, to notice a line that went away. 0 or the error.
  int queryState();
  // Writes `size` bytes, waiting for room up to `timeoutMs` in all. A count below `size`
  // with error 0 means the time ran out (or interrupt() was called).
  SerialTransfer write(const uint8_t* data, size_t size, int timeoutMs);
  // Sleeps `timeoutMs`, or less when interrupt() is called.
  void pause(int timeoutMs);

  // Any thread: ends the waits of read, write and pause at once, now and from then on.
  void interrupt();
  // Closes the terminal (releasing both exclusive holds).
  void close();

 private:
  int fd_ = -1;
  int wake_fd_ = -1;  // eventfd that interrupt() makes readable
  SerialFlags built_;
  int rts_off_ = kRtsLeftOn;
  struct Settings;
  std::unique_ptr<Settings> settings_;  // the settings read, as the terminal reported them
};

}  // namespace platform
