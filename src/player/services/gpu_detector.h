// GpuDetector: the graphics adapters and the monitors attached to them, read from the X
// server's RandR outputs and monitors and the kernel's DRM cards. Answers the page's GPU
// and screen functions, writes the GPU block of the diagnostics text and gives the
// window placement the resolution of the primary monitor.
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

  // Refreshes the adapter map and the monitors from the X server and the DRM cards. An
  // adapter that is no longer reported keeps its entry and its old monitors.
  void detect();

  // Per adapter vendorId "." deviceId "." subSysId "." revision, joined with ":".
  std::string getGpuIds() const;
  // Card names, driver names and driver versions of the adapters, joined with ":".
  std::string getCardNames() const;
  std::string getDriverNames() const;
  std::string getDriverVersions() const;
  // Width and height of every monitor of every adapter; one (1920, 1080) when none.
  std::vector<std::pair<int32_t, int32_t>> getResolutions() const;
  // scaleX x 100 of every monitor (truncated, at least 1); logs each one.
  std::vector<int32_t> getMonitorScalings() const;
  // Width and height of the first monitor (adapters in device-name order, monitors in
  // detection order) whose rectangle starts at (0, 0); 1920 x 1080 when none does.
  // Reads the last detection only.
  std::pair<int32_t, int32_t> getPrimaryResolution() const;
  // The GPU Info block of every adapter, concatenated.
  std::string getGpuInfoText() const;

  // Detection from given facts: `adapters` replace map entries of the same name, then
  // each monitor joins the adapter of its device name (or is left out, logged).
  void record(const std::vector<GpuInfo>& adapters, const std::vector<MonitorInfo>& monitors);

  static std::string formatGpuInfo(const GpuInfo& info);
  static std::string formatMonitorInfo(const MonitorInfo& monitor);
  // The four 16-bit parts of a 64-bit driver version, from the high end, joined by ".".
  static std::string formatDriverVersion(uint64_t version);
  // Lowercase hexadecimal without prefix or leading zeros.
  static std::string hex(uint32_t value);

  GpuDetector() = default;

 private:
  std::map<std::string, GpuInfo> adapters_;
};
