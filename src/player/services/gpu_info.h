// GpuInfo: one graphics adapter as GpuDetector records it. On X11 an adapter is one
// RandR output that drives a monitor; its device name is the output's name.
#pragma once

#include <string>
#include <vector>

#include "player/services/monitor_info.h"

struct GpuInfo {
  std::string deviceName;             // the adapter's device name (key of the map)
  std::vector<MonitorInfo> monitors;  // in monitor enumeration order
};
