// One open serial port: framing from the page's texts, the reader and writer threads,
// and the hex texts of both directions. Results reach the renderer thread only as
// posted tasks; received bytes through the port's bounded delivery queue.
#include "player/renderer/serial_port.h"

#include <cctype>
#include <chrono>

#include "common/logger.h"
#include "engine/ascii_case.h"
#include "engine/cef_task.h"
#include "platform/signal_stack.h"
#include "player/renderer/serial_delivery_queue.h"
#include "player/renderer/serial_read_buffer.h"

namespace {

// Runs a serial line with two threads of its own. The constructor opens and frames the device and
// starts the threads last, so a failed open leaves none to join. The reader passes each read
// through a SerialReadBuffer and pushes the finished deliveries to the delivery queue; the writer
// takes hex texts from the write queue, decodes them and sends them. Errors from either thread go
// to the renderer thread through postError. The destructor sets the stop flag, wakes both threads,
// joins them and then closes the handle they share.
constexpr int kReadTimeoutMs = 100;
constexpr int kWriteTimeoutMs = 100;
constexpr int kFailurePauseMs = 100;
constexpr size_t kReadSize = 64;

// A steady clock keeps the gathering time of the read buffer correct when the system time is
// changed.
int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SerialPort::SerialPort(const std::string& portName,
                       const std::filesystem::path& device,
                       uint32_t baud,
                       const std::string& dps,
                       const std::string& flow,
                       const std::string& lineTerminator,
                       const std::string& readMode,
                       DataCallback onData,
                       ErrorCallback onError)
    : port_name_(portName), on_data_(std::move(onData)), on_error_(std::move(onError)) {
  LOG(INFO) << "[SerialPort] ctor" << port_name_;
  // An empty path is reported as ENOENT, so an unknown port takes the same way out as a device
  // that does not open.
  if (int error = device.empty() ? ENOENT : handle_.open(device)) {
    LOG(WARNING) << "[SerialPort] Error opening serial port: " << port_name_ << error;
    postError("open-error");
    return;
  }
  // From here on the handle is open, so each failure must close it for isOpen to give false.
  auto fail = [this] {
    handle_.close();
    postError("open-error");
  };
  if (int error = handle_.readSettings()) {
    LOG(WARNING) << "[SerialPort] Getting state error" << error;
    fail();
    return;
  }
  platform::SerialFraming framing;
  framing.baud = baud;
  if (dps.size() != 3) {
    LOG(WARNING) << "[SerialPort] invalid DPS value" << dps;
    fail();
    return;
  }
  // The text 7E2 gives 7 data bits, even parity and 2 stop bits.
  framing.dataBits = dps[0] - '0';
  switch (dps[1]) {
    case 'N':
      framing.parity = platform::SerialParity::kNone;
      break;
    case 'O':
      framing.parity = platform::SerialParity::kOdd;
      break;
    case 'E':
      framing.parity = platform::SerialParity::kEven;
      break;
    case 'M':
      framing.parity = platform::SerialParity::kMark;
      break;
    case 'S':
      framing.parity = platform::SerialParity::kSpace;
      break;
    default:
      LOG(WARNING) << "[SerialPort]  Invalid parity format" << dps;
      fail();
      return;
  }
  if (dps[2] == '1' || dps[2] == '2') {
    framing.stopBits = dps[2] - '0';
  } else {
    LOG(WARNING) << "[SerialPort] Invalid stop bits format" << dps;
    fail();
    return;
  }
  // Other flow texts are no error; they leave the field as SerialFraming sets it up.
  if (flow == "hard")
    framing.flow = platform::SerialFlow::kHardware;
  else if (flow == "soft")
    framing.flow = platform::SerialFlow::kSoftware;
  if (int error = handle_.applyFraming(framing)) {
    LOG(WARNING) << "[SerialPort] Error setting serial port state" << error;
    fail();
    return;
  }
  LOG(INFO) << "[SerialPort] port opened" << port_name_;
  // These are string literals, so the pointer outlives the queue as the queue requires. Unknown
  // modes share the binary text.
  const char* failureText =
      readMode == "char"   ? "[SerialPort] failed to post char data to renderer thread"
      : readMode == "line" ? "[SerialPort] failed to post line data to renderer thread"
                           : "[SerialPort] failed to post binary data to renderer thread";
  // Must come before the reader starts, since the reader uses this pointer without a lock.
  deliveries_ = std::make_shared<SerialDeliveryQueue>(port_name_, on_data_, failureText);
  stop_ = false;
  reader_thread_ = platform::startThread(&SerialPort::reader, this, readMode, lineTerminator);
  writer_thread_ = platform::startThread(&SerialPort::writer, this);
}

SerialPort::~SerialPort() {
  LOG(INFO) << "[SerialPort] ~dtor" << port_name_;
  {
    // Setting the flag under the mutex closes the gap between the writer's check of its condition
    // and its wait. Otherwise the notification could fall into that gap and the join would hang.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stop_ = true;
  }
  handle_.interrupt();
  wakeup_.notify_all();
  if (reader_thread_.joinable())
    reader_thread_.join();
  if (writer_thread_.joinable())
    writer_thread_.join();
  // Both threads use the handle, so it is closed after the joins.
  handle_.close();
}

void SerialPort::enqueue(const std::string& hex) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    write_queue_.push_back(hex);
  }
  // One waiter exists, the writer, so notify_one is enough.
  wakeup_.notify_one();
}

void SerialPort::reader(const std::string& readMode, const std::string& lineTerminator) {
  LOG(INFO) << "[SerialPort] reader " << port_name_ << readMode;
  const bool eachByte = readMode == "char";
  SerialReadBuffer buffer(readMode, lineTerminator, monotonicNs());
  std::vector<std::string> deliveries;
  uint8_t bytes[kReadSize];
  while (true) {
    if (stop_) {
      LOG(INFO) << "[SerialPort] reader thread exiting for RS232 " << port_name_;
      return;
    }
    // Held binary bytes are due before the usual read time limit ends.
    int timeoutMs = kReadTimeoutMs;
    const int64_t dueNs = buffer.dueInNs(monotonicNs());
    // Rounds up to whole milliseconds: 12,300,000 ns waits 13 ms. Rounding down would end the wait
    // just before the bytes are due and make the loop spin with a zero timeout.
    if (dueNs >= 0)
      timeoutMs = std::min<int64_t>(kReadTimeoutMs, (dueNs + 999'999) / 1'000'000);
    const platform::SerialTransfer read = handle_.read(bytes, sizeof(bytes), timeoutMs);
    int failure = read.error;
    if (failure) {
      LOG(WARNING) << "[SerialPort] Failed to read from port: " << failure;
    } else {
      if (read.count > 0)
        LOG(INFO) << "[SerialPort] Read " << read.count << " bytes.";
      // The line state is checked even after a read without bytes, and a failure here is handled
      // like a failed read.
      failure = handle_.queryState();
      if (failure)
        LOG(WARNING) << "[SerialPort] GetCommState failed, error: " << failure;
    }
    if (failure) {
      // The pause limits the retries, and so the error tasks, while a failure lasts. The port
      // stays open, and an error that appears during closing is not reported.
      handle_.pause(kFailurePauseMs);
      if (!stop_)
        postError("read-error");
      continue;
    }
    deliveries.clear();
    // Cycles without bytes matter too: the end of a binary burst is delivered by idle when nothing
    // more arrives.
    if (read.count > 0)
      buffer.take(bytes, read.count, monotonicNs(), deliveries);
    else
      buffer.idle(monotonicNs(), deliveries);
    for (const std::string& delivery : deliveries)
      deliveries_->push(delivery, eachByte);
  }
}

void SerialPort::writer() {
  LOG(INFO) << "[SerialPort] writer " << port_name_;
  while (!stop_) {
    std::string text;
    {
      std::unique_lock<std::mutex> lock(queue_mutex_);
      // The condition also covers texts queued before the wait began and wakeups without a cause.
      wakeup_.wait(lock, [this] { return !write_queue_.empty() || stop_; });
      // Stopping wins over queued texts.
      if (stop_)
        break;
      // The text is moved out so that the lock is free during the device write and enqueue on the
      // renderer thread need not wait for it.
      text = std::move(write_queue_.front());
      write_queue_.pop_front();
    }
    if (write(text))
      LOG(INFO) << "[SerialPort] Wrote data: " << text;
    else if (!stop_)  // a write that the close cut short is no error of the line
      postError("write-error");
  }
  LOG(INFO) << "[SerialPort] writer thread exiting for RS232 " << port_name_;
}

bool SerialPort::write(const std::string& hex) {
  LOG(INFO) << "[SerialPort] write" << port_name_ << hex;
  std::vector<uint8_t> bytes;
  // The whole text is decoded before anything is sent, so one bad pair keeps all of it off the
  // line.
  if (!hexToBytes(hex, bytes)) {
    LOG(WARNING) << "[SerialPort] write data is not hexadecimal text";
    return false;
  }
  // Text that decodes to no bytes, such as a single character, counts as written.
  if (bytes.empty())
    return true;
  const platform::SerialTransfer sent = handle_.write(bytes.data(), bytes.size(), kWriteTimeoutMs);
  if (sent.error) {
    LOG(WARNING) << "[SerialPort] Failed to write to port: " << sent.error;
    return false;
  }
  // A short count is a failure even without an error code. The remaining bytes are not sent again.
  if (sent.count < bytes.size()) {
    LOG(WARNING) << "[SerialPort] Write incomplete";
    return false;
  }
  return true;
}

void SerialPort::postError(const std::string& code) {
  // The task captures copies and not the port, so it may run after the port is destroyed. Both
  // members stay unchanged after construction, so any of the port's threads may read them without
  // a lock.
  if (!CefPostTask(TID_RENDERER,
                   [code, name = port_name_, onError = on_error_] { onError(name, code); }))
    LOG(ERROR) << "[SerialPort] failed to post error to renderer thread";
}

bool SerialPort::hexToBytes(const std::string& hex, std::vector<uint8_t>& bytes) {
  bytes.clear();
  bytes.reserve(hex.size() / 2);
  // The bound leaves out an unpaired last character.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const char pair[2] = {hex[i], hex[i + 1]};
    size_t at = 0;
    while (at < 2 && std::isspace(static_cast<unsigned char>(pair[at])))
      ++at;
    bool negative = false;
    if (at < 2 && (pair[at] == '+' || pair[at] == '-')) {
      negative = pair[at] == '-';
      ++at;
    }
    // Fails for a pair such as "zz" or "+-", where no digit follows the blanks and sign. Bytes
    // decoded before it remain in the output.
    if (at >= 2 || ascii::hexDigitValue(pair[at]) < 0)
      return false;
    unsigned value = 0;
    // Stops at the first non-digit, so "1g" gives 1 and " f" gives 15.
    for (; at < 2 && ascii::hexDigitValue(pair[at]) >= 0; ++at)
      value = value * 16 + static_cast<unsigned>(ascii::hexDigitValue(pair[at]));
    // Unsigned negation wraps, and the low 8 bits are kept: "-1" gives 0xff.
    if (negative)
      value = 0u - value;
    bytes.push_back(static_cast<uint8_t>(value & 0xff));
  }
  return true;
}

std::string SerialPort::bytesToHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The unsigned cast keeps the table index from going negative for bytes from 0x80 up. Byte
    // 0x3f gives "3f".
    const auto b = static_cast<unsigned char>(bytes[i]);
    hex[2 * i] = kDigits[b >> 4];
    hex[2 * i + 1] = kDigits[b & 0x0f];
  }
  return hex;
}
