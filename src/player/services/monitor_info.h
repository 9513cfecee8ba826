// MonitorInfo: one monitor as GpuDetector records it: its desktop rectangle, resolution,
// scaling and the device name of the adapter output that drives it.
#pragma once

#include <cstdint>
#include <string>

struct MonitorInfo {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t resWidth = 0;
  int32_t resHeight = 0;
  double scaleX = 1.0;
  double scaleY = 1.0;
  std::string deviceName;
};
