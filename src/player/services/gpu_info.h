// GpuInfo: one graphics adapter as GpuDetector records it. On X11 an adapter is one
// RandR output that drives a monitor; its device name is the output's name and its
// identifiers, driver and card name are those of the DRM card behind it.
#pragma once

#include <string>
#include <vector>

#include "player/services/monitor_info.h"

struct GpuInfo {
  std::string vendorId;  // lowercase hex, no prefix, no leading zeros
  std::string deviceId;
  std::string revision;
  std::string subSysId;               // subsystem device << 16 | subsystem vendor
  std::string driverVersion;          // four decimal numbers joined by "."
  std::string driver;                 // the kernel driver's name
  std::string deviceName;             // the adapter's device name (key of the map)
  std::string description;            // the card name
  std::vector<MonitorInfo> monitors;  // in monitor enumeration order
};
