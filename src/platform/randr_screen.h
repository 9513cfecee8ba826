// The X screen as RandR describes it: the connected outputs that drive a CRTC, the
// monitors with their desktop rectangles, the desktop's effective scale and the virtual
// desktop that spans all monitors. Each call opens its own connection to $DISPLAY, so
// every answer is read anew from the server. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Error codes of these calls.
inline constexpr int kRandrNoDisplay = 1;    // $DISPLAY cannot be opened
inline constexpr int kRandrNoResources = 2;  // the server gives no RandR screen resources

struct ScreenRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct RandrMonitor {
  ScreenRect rect;         // on the desktop, physical pixels
  double scale = 1.0;      // effective DPI / 96; 1.0 when the desktop sets no DPI
  std::string outputName;  // the first output that shows the monitor
  bool primary = false;
};

struct RandrScreen {
  std::vector<std::string> outputs;    // connected outputs with a CRTC, in server order
  std::vector<RandrMonitor> monitors;  // active monitors, in server order
};

// Reads outputs and monitors. 0, or an error code (then `screen` holds what was read).
int readRandrScreen(RandrScreen& screen);

// The rectangle that bounds every active monitor; the root window when there is no
// monitor; zeros without a display.
ScreenRect virtualDesktop();

}  // namespace platform
