// Batches of serial deliveries for the renderer thread (see serial_delivery_queue.h).
#include "player/renderer/serial_delivery_queue.h"

#include <chrono>
#include <utility>

#include "common/logger.h"
#include "engine/cef_task.h"
#include "player/renderer/serial_port.h"

namespace {

// Single bytes of a read cycle are kept together up to this size.
constexpr size_t kEachBytePieceSize = 4096;

}  // namespace

// The queue must be owned by a shared_ptr before the first push, because postBatch calls
// shared_from_this.
SerialDeliveryQueue::SerialDeliveryQueue(std::string portName,
                                         DataCallback onData,
                                         const char* failureText)
    : port_name_(std::move(portName)), on_data_(std::move(onData)), failure_text_(failureText) {}

void SerialDeliveryQueue::push(const std::string& bytes, bool eachByte) {
  if (bytes.empty())
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Joining single bytes saves a deque entry for each one. The size compared includes bytes
  // already delivered from that piece, so a piece being drained also stops growing.
  if (eachByte && !pieces_.empty() && pieces_.back().eachByte &&
      pieces_.back().bytes.size() < kEachBytePieceSize) {
    pieces_.back().bytes += bytes;
  } else {
    pieces_.push_back({bytes, eachByte, 0});
  }
  held_ += bytes.size();
  size_t dropped = 0;
  // The newest piece always stays, even if it alone is over the limit. A partly delivered piece
  // counts with its rest: 4096 bytes with next at 96 free 4000.
  while (held_ > kHeldLimit && pieces_.size() > 1) {
    const Piece& oldest = pieces_.front();
    const size_t size = oldest.bytes.size() - oldest.next;
    held_ -= size;
    dropped += size;
    pieces_.pop_front();
  }
  // The flag stays set until a batch empties the queue, which keeps a long backlog to one warning.
  if (dropped > 0 && !dropping_) {
    dropping_ = true;
    LOG(WARNING) << "[SerialPort] the page is behind on" << port_name_
                 << ", dropping the oldest bytes read (more than" << kHeldLimit << "held)";
  }
  // Without a task nothing would drain the pieces, so they are discarded. The flag stays false and
  // the next push tries again.
  if (!batch_posted_ && !postBatch(0)) {
    pieces_.clear();
    held_ = 0;
  }
}

size_t SerialDeliveryQueue::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

bool SerialDeliveryQueue::postBatch(int delayMs) {
  // The captured shared_ptr keeps the queue alive until the task has run.
  auto batch = [self = shared_from_this()] { self->deliverBatch(); };
  const bool posted = delayMs > 0 ? CefPostDelayedTask(TID_RENDERER, batch, delayMs)
                                  : CefPostTask(TID_RENDERER, batch);
  if (!posted)
    LOG(ERROR) << failure_text_;
  batch_posted_ = posted;
  return posted;
}

void SerialDeliveryQueue::deliverBatch() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBatchMs);
  size_t bytes = 0;
  // Both limits are checked before a delivery is taken, so the last one may run past them.
  while (bytes < kBatchBytes && std::chrono::steady_clock::now() < deadline) {
    std::string delivery;
    {
      // The lock covers just the removal. The callback runs without it, so the reader can push
      // meanwhile.
      std::lock_guard<std::mutex> lock(mutex_);
      if (pieces_.empty())
        break;
      Piece& piece = pieces_.front();
      if (piece.eachByte) {
        delivery.assign(1, piece.bytes[piece.next++]);
        if (piece.next == piece.bytes.size())
          pieces_.pop_front();
      } else {
        delivery = std::move(piece.bytes);
        pieces_.pop_front();
      }
      held_ -= delivery.size();
    }
    bytes += delivery.size();
    on_data_(port_name_, SerialPort::bytesToHex(delivery));
  }
  // The pause runs from the end of this batch, so the page's own tasks get their turn.
  std::lock_guard<std::mutex> lock(mutex_);
  // While the batch ran, push saw the flag set and posted nothing. Clearing it and checking the
  // pieces under one lock leaves no piece without a task.
  batch_posted_ = false;
  if (pieces_.empty()) {
    dropping_ = false;
  } else if (!postBatch(kBatchPauseMs)) {
    pieces_.clear();
    held_ = 0;
  }
}
