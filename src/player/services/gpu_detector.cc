// Adapters and monitors from RandR: every connected output that drives a CRTC is an
// adapter, every RandR monitor a monitor attached to the output it shows first.
#include "player/services/gpu_detector.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <memory>

#include "common/logger.h"

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ResourcesFree {
  void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct OutputInfoFree {
  void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct MonitorsFree {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

// The effective DPI the desktop asks for (the Xft.dpi resource); 0 when none is set.
double effectiveDpi(Display* display) {
  const char* value = XGetDefault(display, "Xft", "dpi");
  if (!value) {
    return 0;
  }
  char* end = nullptr;
  double dpi = std::strtod(value, &end);
  return end != value && dpi > 0 ? dpi : 0;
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
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  std::vector<std::string> adapters;
  std::vector<MonitorInfo> monitors;
  if (!display) {
    LOG(WARNING) << "Failed to open the X display";
    record(adapters, monitors);
    return;
  }
  Window root = DefaultRootWindow(display.get());
  std::unique_ptr<XRRScreenResources, ResourcesFree> resources(
      XRRGetScreenResourcesCurrent(display.get(), root));
  if (!resources) {
    LOG(WARNING) << "XRRGetScreenResourcesCurrent call failed";
  } else {
    for (int i = 0; i < resources->noutput; ++i) {
      std::unique_ptr<XRROutputInfo, OutputInfoFree> output(
          XRRGetOutputInfo(display.get(), resources.get(), resources->outputs[i]));
      if (output && output->connection == RR_Connected && output->crtc != 0) {
        adapters.emplace_back(output->name, output->nameLen);
      }
    }
    LOG(INFO) << "Found" << static_cast<int32_t>(adapters.size()) << "graphics adapters";
  }

  double dpi = effectiveDpi(display.get());
  int count = 0;
  std::unique_ptr<XRRMonitorInfo, MonitorsFree> found(
      XRRGetMonitors(display.get(), root, True, &count));
  for (int i = 0; found && i < count; ++i) {
    const XRRMonitorInfo& monitor = found.get()[i];
    if (monitor.noutput < 1 || !resources) {
      continue;
    }
    std::unique_ptr<XRROutputInfo, OutputInfoFree> output(
        XRRGetOutputInfo(display.get(), resources.get(), monitor.outputs[0]));
    if (!output) {
      continue;
    }
    MonitorInfo info;
    info.x = monitor.x;
    info.y = monitor.y;
    info.width = monitor.width;
    info.height = monitor.height;
    info.resWidth = monitor.width;
    info.resHeight = monitor.height;
    if (dpi > 0) {
      info.scaleX = dpi / 96.0;
      info.scaleY = dpi / 96.0;
    }
    info.deviceName.assign(output->name, output->nameLen);
    monitors.push_back(info);
  }
  record(adapters, monitors);
}

void GpuDetector::record(const std::vector<std::string>& adapters,
                         const std::vector<MonitorInfo>& monitors) {
  for (const auto& name : adapters) {
    GpuInfo info;
    info.deviceName = name;
    adapters_[name] = info;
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
    LOG(INFO) << "Found GPU #\n" << name;
  }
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
