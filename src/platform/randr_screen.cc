// RandR outputs and monitors over Xlib. The effective DPI is the desktop's Xft.dpi
// resource: X11 has no per-monitor effective DPI, every monitor gets the desktop's.
#include "platform/randr_screen.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace platform {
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
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Xft.dpi from the server's resource database (XGetDefault would read a cached copy).
double desktopDpi(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (!resources) {
    return 0;
  }
  XrmInitialize();
  XrmDatabase database = XrmGetStringDatabase(resources);
  if (!database) {
    return 0;
  }
  double dpi = 0;
  char* type = nullptr;
  XrmValue value{};
  if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
    char* end = nullptr;
    double read = std::strtod(value.addr, &end);
    if (end != value.addr && read > 0) {
      dpi = read;
    }
  }
  XrmDestroyDatabase(database);
  return dpi;
}

}  // namespace

int readRandrScreen(RandrScreen& screen) {
  screen = RandrScreen{};
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    return kRandrNoDisplay;
  }
  Window root = DefaultRootWindow(display.get());
  std::unique_ptr<XRRScreenResources, ResourcesFree> resources(
      XRRGetScreenResourcesCurrent(display.get(), root));
  if (!resources) {
    return kRandrNoResources;
  }
  for (int i = 0; i < resources->noutput; ++i) {
    std::unique_ptr<XRROutputInfo, OutputInfoFree> output(
        XRRGetOutputInfo(display.get(), resources.get(), resources->outputs[i]));
    if (output && output->connection == RR_Connected && output->crtc != 0) {
      screen.outputs.emplace_back(output->name, output->nameLen);
    }
  }
  double dpi = desktopDpi(display.get());
  int count = 0;
  std::unique_ptr<XRRMonitorInfo, MonitorsFree> found(
      XRRGetMonitors(display.get(), root, True, &count));
  for (int i = 0; found && i < count; ++i) {
    const XRRMonitorInfo& monitor = found.get()[i];
    RandrMonitor info;
    info.rect = {monitor.x, monitor.y, monitor.width, monitor.height};
    info.scale = dpi > 0 ? dpi / 96.0 : 1.0;
    info.primary = monitor.primary;
    if (monitor.noutput > 0) {
      std::unique_ptr<XRROutputInfo, OutputInfoFree> output(
          XRRGetOutputInfo(display.get(), resources.get(), monitor.outputs[0]));
      if (output) {
        info.outputName.assign(output->name, output->nameLen);
      }
    }
    if (info.outputName.empty()) {
      // A monitor set by name without an output (xrandr --setmonitor ... none).
      char* name = XGetAtomName(display.get(), monitor.name);
      if (name) {
        info.outputName = name;
        XFree(name);
      }
    }
    screen.monitors.push_back(info);
  }
  return 0;
}

ScreenRect virtualDesktop() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    return {};
  }
  Window root = DefaultRootWindow(display.get());
  int count = 0;
  std::unique_ptr<XRRMonitorInfo, MonitorsFree> found(
      XRRGetMonitors(display.get(), root, True, &count));
  if (!found || count < 1) {
    int screen = DefaultScreen(display.get());
    return {0, 0, DisplayWidth(display.get(), screen), DisplayHeight(display.get(), screen)};
  }
  int32_t left = found.get()[0].x;
  int32_t top = found.get()[0].y;
  int32_t right = left + found.get()[0].width;
  int32_t bottom = top + found.get()[0].height;
  for (int i = 1; i < count; ++i) {
    const XRRMonitorInfo& monitor = found.get()[i];
    left = std::min(left, monitor.x);
    top = std::min(top, monitor.y);
    right = std::max(right, monitor.x + monitor.width);
    bottom = std::max(bottom, monitor.y + monitor.height);
  }
  return {left, top, right - left, bottom - top};
}

}  // namespace platform
