// SerialDeliveryQueue: the received bytes of one serial port on their way from its reader
// thread to the page. The reader queues deliveries; one posted task at a time hands them
// to the data callback on the renderer thread in bounded batches, leaving the thread to
// the page's own tasks between batches. What the page has not taken stays bounded: past
// kHeldLimit the oldest deliveries are dropped, with one WARNING line for each run of
// drops.
//
// Thread-safety: push() on the reader thread, the batches on TID_RENDERER; the pieces
// are guarded by the queue's mutex. Posted batches hold the queue, so deliveries queued
// before a port closes still reach the callback after it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class SerialDeliveryQueue : public std::enable_shared_from_this<SerialDeliveryQueue> {
 public:
  // (port name, hex data), run on TID_RENDERER.
  using DataCallback = std::function<void(const std::string&, const std::string&)>;

  // Bytes held for the page at most.
  static constexpr size_t kHeldLimit = 1 << 20;
  // Time and bytes of one batch at most (a delivery, once begun, is finished).
  static constexpr int kBatchMs = 4;
  static constexpr size_t kBatchBytes = 64 * 1024;
  // Pause between two batches, in milliseconds.
  static constexpr int kBatchPauseMs = 1;

  // `failureText` is logged (ERROR) when a batch cannot be posted; it must outlive
  // the queue.
  SerialDeliveryQueue(std::string portName, DataCallback onData, const char* failureText);

  // Reader thread: queues `bytes` as one delivery, or as one delivery for each byte
  // (`eachByte`), and posts a batch when none is pending.
  void push(const std::string& bytes, bool eachByte);

  // Bytes queued and not yet handed to the callback.
  size_t held() const;

 private:
  struct Piece {
    std::string bytes;
    bool eachByte = false;
    size_t next = 0;  // bytes of an eachByte piece already delivered
  };

  // TID_RENDERER: delivers one batch and posts the next while pieces remain.
  void deliverBatch();
  // With mutex_ held: posts a batch after `delayMs`; false when it cannot be posted.
  bool postBatch(int delayMs);

  const std::string port_name_;
  const DataCallback on_data_;
  const char* const failure_text_;
  mutable std::mutex mutex_;
  std::deque<Piece> pieces_;
  size_t held_ = 0;
  bool batch_posted_ = false;
  bool dropping_ = false;
};
