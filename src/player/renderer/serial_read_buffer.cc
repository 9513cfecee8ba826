// Read modes of a serial port (see serial_read_buffer.h).
#include "player/renderer/serial_read_buffer.h"

#include <algorithm>

// Cuts a stream of reads into deliveries. The constructor fixes the mode, take adds the bytes of a
// read, and idle lets time pass without any; unfinished bytes wait in one buffer between calls.
// The caller supplies each time from one monotonic clock, and dueInNs tells it how long it may
// wait before binary bytes are due.
SerialReadBuffer::SerialReadBuffer(const std::string& readMode,
                                   const std::string& terminator,
                                   int64_t startNs)
    : last_delivery_ns_(startNs) {
  if (readMode == "char")
    mode_ = Mode::kChar;
  else if (readMode == "line")
    mode_ = Mode::kLine;
  else if (readMode == "binary")
    mode_ = Mode::kBinary;
  else
    mode_ = Mode::kDrop;
  // Matters in line mode alone. With any other terminator, lines are delivered just when the
  // buffer is full.
  if (terminator == "\n")
    terminator_ = Terminator::kLineFeed;
  else if (terminator == "\r")
    terminator_ = Terminator::kCarriageReturn;
  else if (terminator == "\r\n")
    terminator_ = Terminator::kBoth;
  else
    terminator_ = Terminator::kNever;
}

void SerialReadBuffer::take(const uint8_t* data,
                            size_t size,
                            int64_t nowNs,
                            std::vector<std::string>& out) {
  switch (mode_) {
    case Mode::kChar:
      for (size_t i = 0; i < size; ++i)
        out.emplace_back(1, static_cast<char>(data[i]));
      return;
    case Mode::kLine:
      for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        // The terminator is stored first and so stays part of the delivered line.
        held_.push_back(c);
        // The pair is looked for in the held text, so it may be split between reads: "ab\r" and
        // then "\n" complete one line.
        const bool complete = (terminator_ == Terminator::kLineFeed && c == '\n') ||
                              (terminator_ == Terminator::kCarriageReturn && c == '\r') ||
                              (terminator_ == Terminator::kBoth && c == '\n' && held_.size() >= 2 &&
                               held_[held_.size() - 2] == '\r');
        if (complete || held_.size() == kLimit) {
          out.push_back(std::move(held_));
          // A moved-from string has no defined content, so it is cleared before reuse.
          held_.clear();
        }
      }
      return;
    case Mode::kBinary:
      while (size > 0) {
        // The buffer is below the limit here, so each round takes at least one byte. With 65,500
        // held, a read of 64 fills it with 36 and leaves 28.
        const size_t room = std::min(size, kLimit - held_.size());
        held_.append(reinterpret_cast<const char*>(data), room);
        data += room;
        size -= room;
        if (held_.size() == kLimit)
          deliverHeld(nowNs, out);
      }
      // Time counts from the last delivery, not from the first held byte, so bytes that come after
      // a quiet 50 ms go out at once.
      if (!held_.empty() && nowNs - last_delivery_ns_ >= kBinaryGatherNs)
        deliverHeld(nowNs, out);
      return;
    case Mode::kDrop:
      return;
  }
}

void SerialReadBuffer::idle(int64_t nowNs, std::vector<std::string>& out) {
  // An unfinished line is not delivered by time; it waits for its terminator or the limit.
  if (mode_ == Mode::kBinary && !held_.empty() && nowNs - last_delivery_ns_ >= kBinaryGatherNs)
    deliverHeld(nowNs, out);
}

int64_t SerialReadBuffer::dueInNs(int64_t nowNs) const {
  if (mode_ != Mode::kBinary || held_.empty())
    return -1;
  // With the last delivery at 100 ms and now at 130 ms, 20 ms remain. An overdue time gives 0,
  // which keeps -1 for nothing held.
  return std::max<int64_t>(0, last_delivery_ns_ + kBinaryGatherNs - nowNs);
}

void SerialReadBuffer::deliverHeld(int64_t nowNs, std::vector<std::string>& out) {
  out.push_back(std::move(held_));
  held_.clear();
  // Starts the next gathering time, also after a delivery forced by a full buffer.
  last_delivery_ns_ = nowNs;
}
