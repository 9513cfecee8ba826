// What one serial port's reader does with the bytes it reads: by read mode, each byte
// alone ("char"), whole lines up to the terminator ("line"), or bursts gathered for 50 ms
// ("binary"); bytes of any other mode are dropped. The line buffer and the held bytes
// never pass kLimit: a full buffer is delivered as it stands. Used by the reader thread
// alone; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class SerialReadBuffer {
 public:
  // Bytes a line or a binary burst may gather before it is delivered anyway.
  static constexpr size_t kLimit = 64 * 1024;
  // The gathering time of mode "binary", in nanoseconds.
  static constexpr int64_t kBinaryGatherNs = 50'000'000;

  // `readMode` and `terminator` as the page gave them (compared exactly); `startNs` the
  // reader's start on the monotonic clock, the first "last delivery" of mode "binary".
  SerialReadBuffer(const std::string& readMode, const std::string& terminator, int64_t startNs);

  // Bytes of one read cycle at time `nowNs`; appends the finished deliveries to `out`.
  void take(const uint8_t* data, size_t size, int64_t nowNs, std::vector<std::string>& out);
  // A read cycle without bytes at `nowNs`: held "binary" bytes are delivered once the
  // gathering time since the last delivery has passed.
  void idle(int64_t nowNs, std::vector<std::string>& out);
  // Nanoseconds from `nowNs` until idle() would deliver (0 when due); -1 when nothing
  // is held.
  int64_t dueInNs(int64_t nowNs) const;

 private:
  enum class Mode { kChar, kLine, kBinary, kDrop };
  enum class Terminator { kLineFeed, kCarriageReturn, kBoth, kNever };

  void deliverHeld(int64_t nowNs, std::vector<std::string>& out);

  Mode mode_;
  Terminator terminator_;
  std::string held_;  // the unfinished line, or the held binary bytes
  int64_t last_delivery_ns_;
};
