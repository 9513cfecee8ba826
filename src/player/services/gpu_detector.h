// GpuDetector: the graphics adapters and the monitors attached to them, read from the X
// server's RandR outputs and monitors. Gives the window placement the resolution of the
// primary monitor (the one whose desktop rectangle starts at 0, 0).
//
// Threads: one detector per process, used on that process's UI (or renderer) thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "player/services/gpu_info.h"

class GpuDetector {
 public:
  // The process's detector, made (with a first detection) on the first call.
  static GpuDetector& instance();

  // Refreshes the adapter map and the monitors from the X server. An adapter that is no
  // longer reported keeps its entry and its old monitors.
  void detect();

  // Width and height of the first monitor (adapters in device-name order, monitors in
  // detection order) whose rectangle starts at (0, 0); 1920 x 1080 when none does.
  // Reads the last detection only.
  std::pair<int32_t, int32_t> getPrimaryResolution() const;

  // Detection from given facts: `adapters` replace map entries of the same name, then
  // each monitor joins the adapter of its device name (or is left out, logged).
  void record(const std::vector<std::string>& adapters, const std::vector<MonitorInfo>& monitors);

  GpuDetector() = default;

 private:
  std::map<std::string, GpuInfo> adapters_;
};
