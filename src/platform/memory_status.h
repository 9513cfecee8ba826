// Physical memory of the machine as /proc/meminfo reports it. Stateless; callable from
// any thread.
#pragma once

#include <cstdint>

namespace platform {

// Total and available physical memory in bytes (MemTotal, MemAvailable).
struct MemoryStatus {
  uint64_t totalBytes = 0;
  uint64_t availableBytes = 0;
};

// Reads /proc/meminfo. False with `error` set to the errno (EINVAL when either line is
// missing or unreadable) on failure.
bool readMemoryStatus(MemoryStatus& out, int& error);

}  // namespace platform
