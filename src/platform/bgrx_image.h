// A picture in memory as 32-bit pixels, bytes blue, green, red and one unused byte, rows
// top to bottom. The object only points at the pixels; their owner keeps them alive.
#pragma once

#include <cstdint>

namespace platform {

struct BgrxImage {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next
};

}  // namespace platform
