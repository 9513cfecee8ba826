// Adapters are the RandR outputs that drive a CRTC; each takes its identifiers, driver
// and card name from the DRM card whose connector has the output's name (the first card
// when none matches). Monitors are RandR monitors, attached by their first output.
#include "player/services/gpu_detector.h"

#include <cstdlib>
#include <sstream>

#include "common/logger.h"
#include "platform/drm_adapters.h"
#include "platform/randr_screen.h"

namespace {

template <typename Get>
std::string joined(const std::map<std::string, GpuInfo>& adapters, Get get) {
  std::string text;
  for (const auto& [name, info] : adapters) {
    if (!text.empty()) {
      text += ":";
    }
    text += get(info);
  }
  return text;
}

// RandR names HDMI connectors without the "-A" that the kernel gives them.
std::string randrConnectorName(std::string connector) {
  if (connector.rfind("HDMI-A-", 0) == 0) {
    connector.erase(4, 2);
  }
  return connector;
}

// A module version text such as "535.154.05": up to four numbers, 16 bits each.
uint64_t packedVersion(const std::string& text) {
  uint64_t packed = 0;
  const char* at = text.c_str();
  for (int part = 0; part < 4; ++part) {
    uint64_t value = 0;
    if (*at) {
      char* end = nullptr;
      value = std::strtoul(at, &end, 10) & 0xFFFF;
      at = (*end == '.') ? end + 1 : end + std::char_traits<char>::length(end);
    }
    packed = (packed << 16) | value;
  }
  return packed;
}

GpuInfo adapterFor(const std::string& output, const std::vector<platform::DrmAdapter>& cards) {
  GpuInfo info;
  info.deviceName = output;
  const platform::DrmAdapter* card = cards.empty() ? nullptr : &cards.front();
  for (const auto& candidate : cards) {
    for (const auto& connector : candidate.connectors) {
      if (randrConnectorName(connector) == output) {
        card = &candidate;
      }
    }
  }
  if (card) {
    info.vendorId = GpuDetector::hex(card->vendorId);
    info.deviceId = GpuDetector::hex(card->deviceId);
    info.subSysId = GpuDetector::hex(card->subsystemDeviceId << 16 | card->subsystemVendorId);
    info.revision = GpuDetector::hex(card->revision);
    info.driver = card->driver;
    info.driverVersion = GpuDetector::formatDriverVersion(packedVersion(card->driverVersion));
    info.description = card->description;
  }
  return info;
}

}  // namespace

GpuDetector& GpuDetector::instance() {
  static GpuDetector* detector = [] {
    auto* made = new GpuDetector();
    made->detect();
    return made;
  }();
  return *detector;
}

void GpuDetector::detect() {
  platform::RandrScreen screen;
  int error = platform::readRandrScreen(screen);
  if (error == platform::kRandrNoDisplay) {
    LOG(WARNING) << "Failed to open the X display";
  } else if (error != 0) {
    LOG(WARNING) << "XRRGetScreenResourcesCurrent call failed";
  }
  std::vector<GpuInfo> adapters;
  if (error == 0) {
    std::vector<platform::DrmAdapter> cards = platform::listDrmAdapters();
    LOG(INFO) << "Found" << static_cast<int32_t>(screen.outputs.size()) << "graphics adapters";
    for (const auto& output : screen.outputs) {
      adapters.push_back(adapterFor(output, cards));
    }
  }
  std::vector<MonitorInfo> monitors;
  for (const auto& monitor : screen.monitors) {
    MonitorInfo info;
    info.x = monitor.rect.x;
    info.y = monitor.rect.y;
    info.width = monitor.rect.width;
    info.height = monitor.rect.height;
    info.resWidth = monitor.rect.width;
    info.resHeight = monitor.rect.height;
    info.scaleX = monitor.scale;
    info.scaleY = monitor.scale;
    info.deviceName = monitor.outputName;
    monitors.push_back(info);
  }
  record(adapters, monitors);
}

void GpuDetector::record(const std::vector<GpuInfo>& adapters,
                         const std::vector<MonitorInfo>& monitors) {
  for (const auto& adapter : adapters) {
    GpuInfo info = adapter;
    info.monitors.clear();
    adapters_[info.deviceName] = info;
  }
  for (const auto& monitor : monitors) {
    auto adapter = adapters_.find(monitor.deviceName);
    if (adapter == adapters_.end()) {
      LOG(WARNING) << "[GpuDetector] did not find GPU for monitor" << monitor.deviceName;
      continue;
    }
    LOG(INFO) << "[GpuDetector] found GPU for monitor" << monitor.deviceName;
    adapter->second.monitors.push_back(monitor);
  }
  if (adapters_.empty()) {
    LOG(WARNING) << "Unable to probe GPUs";
    return;
  }
  for (const auto& [name, info] : adapters_) {
    LOG(INFO) << "Found GPU #\n" << name << formatGpuInfo(info);
  }
}

std::string GpuDetector::getGpuIds() const {
  return joined(adapters_, [](const GpuInfo& info) {
    return info.vendorId + "." + info.deviceId + "." + info.subSysId + "." + info.revision;
  });
}

std::string GpuDetector::getCardNames() const {
  return joined(adapters_, [](const GpuInfo& info) { return info.description; });
}

std::string GpuDetector::getDriverNames() const {
  return joined(adapters_, [](const GpuInfo& info) { return info.driver; });
}

std::string GpuDetector::getDriverVersions() const {
  return joined(adapters_, [](const GpuInfo& info) { return info.driverVersion; });
}

std::vector<std::pair<int32_t, int32_t>> GpuDetector::getResolutions() const {
  std::vector<std::pair<int32_t, int32_t>> resolutions;
  for (const auto& [name, adapter] : adapters_) {
    for (const auto& monitor : adapter.monitors) {
      resolutions.emplace_back(monitor.resWidth, monitor.resHeight);
    }
  }
  if (resolutions.empty()) {
    resolutions.emplace_back(1920, 1080);
  }
  return resolutions;
}

std::vector<int32_t> GpuDetector::getMonitorScalings() const {
  std::vector<int32_t> scalings;
  for (const auto& [name, adapter] : adapters_) {
    for (const auto& monitor : adapter.monitors) {
      auto scaling = static_cast<int32_t>(monitor.scaleX * 100);
      if (scaling <= 0) {
        scaling = 1;
      }
      LOG(INFO) << "[Platform] add scaling" << scaling << monitor.deviceName;
      scalings.push_back(scaling);
    }
  }
  return scalings;
}

std::pair<int32_t, int32_t> GpuDetector::getPrimaryResolution() const {
  for (const auto& [name, adapter] : adapters_) {
    for (const auto& monitor : adapter.monitors) {
      if (monitor.x == 0 && monitor.y == 0) {
        return {monitor.resWidth, monitor.resHeight};
      }
    }
  }
  return {1920, 1080};
}

std::string GpuDetector::getGpuInfoText() const {
  std::string text;
  for (const auto& [name, adapter] : adapters_) {
    text += formatGpuInfo(adapter);
  }
  return text;
}

std::string GpuDetector::formatGpuInfo(const GpuInfo& info) {
  std::string text = "\nGPU Info:";
  text += "\n         Card name: " + info.description;
  text += "\n       Driver Name: " + info.driver;
  text += "\n       Device Name: " + info.deviceName;
  text += "\n    Driver Version: " + info.driverVersion;
  text += "\n         Vendor ID: 0x" + info.vendorId;
  text += "\n         Device ID: 0x" + info.deviceId;
  text += "\n         SubSys ID: 0x" + info.subSysId;
  text += "\n       Revision ID: 0x" + info.revision;
  for (const auto& monitor : info.monitors) {
    text += formatMonitorInfo(monitor);
  }
  text += "\n-----";
  return text;
}

std::string GpuDetector::formatMonitorInfo(const MonitorInfo& monitor) {
  std::ostringstream out;
  out << "\nMonitor Info:"
      << "\n         Device Name: " << monitor.deviceName << "\n        Desktop Rect: ["
      << monitor.x << "," << monitor.y << "," << monitor.width << "," << monitor.height << "]"
      << "\n  Monitor Resolution: [" << monitor.resWidth << "," << monitor.resHeight << "]"
      << "\n  Monitor Scaling: " << monitor.scaleX << "," << monitor.scaleY;
  return out.str();
}

std::string GpuDetector::formatDriverVersion(uint64_t version) {
  return std::to_string((version >> 48) & 0xFFFF) + "." + std::to_string((version >> 32) & 0xFFFF) +
         "." + std::to_string((version >> 16) & 0xFFFF) + "." + std::to_string(version & 0xFFFF);
}

std::string GpuDetector::hex(uint32_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}
