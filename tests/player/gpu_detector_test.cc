// GpuDetector: the primary resolution from recorded adapters and monitors, and a real
// detection against the X server the tests run on.
#include "player/services/gpu_detector.h"

#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros clash with GoogleTest names.
#include <X11/Xlib.h>

#include <memory>

namespace {

MonitorInfo monitor(const std::string& name, int x, int y, int width, int height) {
  MonitorInfo info;
  info.x = x;
  info.y = y;
  info.width = width;
  info.height = height;
  info.resWidth = width;
  info.resHeight = height;
  info.deviceName = name;
  return info;
}

TEST(GpuDetectorTest, PrimaryIsTheFirstMonitorAtTheOriginInAdapterNameOrder) {
  GpuDetector detector;
  // "DP-1" sorts before "HDMI-1": its monitor at (0, 0) wins though it was listed last.
  detector.record({"HDMI-1", "DP-1"}, {monitor("HDMI-1", 0, 0, 1280, 1024),
                                       monitor("DP-1", 0, 0, 2560, 1440)});
  EXPECT_EQ(detector.getPrimaryResolution(), std::make_pair(2560, 1440));
}

TEST(GpuDetectorTest, NoMonitorAtTheOriginGivesFullHd) {
  GpuDetector detector;
  detector.record({"DP-1"}, {monitor("DP-1", -1920, 0, 1920, 1200)});
  EXPECT_EQ(detector.getPrimaryResolution(), std::make_pair(1920, 1080));
}

TEST(GpuDetectorTest, MonitorOfAnUnknownAdapterIsLeftOut) {
  GpuDetector detector;
  detector.record({"DP-1"}, {monitor("VGA-1", 0, 0, 800, 600)});
  EXPECT_EQ(detector.getPrimaryResolution(), std::make_pair(1920, 1080));
}

TEST(GpuDetectorTest, AdapterNoLongerReportedKeepsItsMonitors) {
  GpuDetector detector;
  detector.record({"DP-1"}, {monitor("DP-1", 0, 0, 1024, 768)});
  detector.record({}, {});
  EXPECT_EQ(detector.getPrimaryResolution(), std::make_pair(1024, 768));
  // Reported again: its old monitors are dropped with the replaced entry.
  detector.record({"DP-1"}, {monitor("DP-1", 1024, 0, 800, 600)});
  EXPECT_EQ(detector.getPrimaryResolution(), std::make_pair(1920, 1080));
}

TEST(GpuDetectorTest, DetectionReadsTheXScreen) {
  struct Closer {
    void operator()(Display* d) const { XCloseDisplay(d); }
  };
  std::unique_ptr<Display, Closer> display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display) << "needs an X server (DISPLAY)";
  int screen = DefaultScreen(display.get());
  GpuDetector detector;
  detector.detect();
  // The test server has one monitor covering the whole screen from (0, 0).
  EXPECT_EQ(detector.getPrimaryResolution(),
            std::make_pair(DisplayWidth(display.get(), screen), DisplayHeight(display.get(), screen)));
}

}  // namespace
