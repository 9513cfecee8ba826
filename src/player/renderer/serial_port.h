// SerialPort: one open serial port of the page, with a reader thread that hands received
// bytes (as lowercase hex text, by read mode, in bounded batches through a
// SerialDeliveryQueue) and read errors to the renderer thread,
// and a writer thread that writes the queued hex texts in order.
//
// Thread-safety: construction, enqueue and destruction on TID_RENDERER; the callbacks
// run there too, as posted tasks that carry their own copies of what they need. The
// write queue is guarded by its mutex; the stop flag is atomic.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_line.h"

class SerialDeliveryQueue;

class SerialPort {
 public:
  // (port name, hex data) and (port name, error code), run on TID_RENDERER.
  using DataCallback = std::function<void(const std::string&, const std::string&)>;
  using ErrorCallback = std::function<void(const std::string&, const std::string&)>;

  // Opens `device` as the port `portName` (an empty device: no such port) with the
  // baud rate, the data-parity-stop text ("8N1"), the flow text ("hard", "soft",
  // other: none), the line terminator and the read mode, then starts both threads.
  // When any step fails the port is not open and "open-error" is posted.
  SerialPort(const std::string& portName,
             const std::filesystem::path& device,
             uint32_t baud,
             const std::string& dps,
             const std::string& flow,
             const std::string& lineTerminator,
             const std::string& readMode,
             DataCallback onData,
             ErrorCallback onError);
  // Stops and joins both threads (at once: a wait in progress is cut short), then
  // closes the device. Texts still queued are not written.
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  bool isOpen() const { return handle_.isOpen(); }
  // Queues `hex` for the writer.
  void enqueue(const std::string& hex);

  // Decodes pairs of characters as base-16 numbers the way strtol reads them (leading
  // blanks and a sign allowed, reading up to the first non-digit, the low 8 bits kept);
  // a last single character is ignored. False when a pair holds no digit.
  static bool hexToBytes(const std::string& hex, std::vector<uint8_t>& bytes);
  // Two lowercase hexadecimal digits a byte.
  static std::string bytesToHex(const std::string& bytes);

 private:
  void reader(const std::string& readMode, const std::string& lineTerminator);
  void writer();
  bool write(const std::string& hex);
  void postError(const std::string& code);

  platform::SerialLine handle_;
  std::string port_name_;
  std::deque<std::string> write_queue_;
  std::mutex queue_mutex_;
  std::condition_variable wakeup_;
  std::atomic<bool> stop_{false};
  std::thread reader_thread_;
  std::thread writer_thread_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::shared_ptr<SerialDeliveryQueue> deliveries_;  // set before the reader starts
};
