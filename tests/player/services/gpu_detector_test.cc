// GpuDetector: the joined texts, resolutions, scalings and info blocks from recorded
// adapters and monitors; real detections against the test X server and against a
// private Xorg server with two dummy monitors.
#include "player/services/gpu_detector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/dummy_x_server.h"
// Xlib after GoogleTest: its macros clash with GoogleTest names.
#include <X11/Xlib.h>

namespace {

// GpuDetector gets its data in two ways here: record takes adapters and monitors made by the two
// helpers, and detect reads an X server. Both add to what the detector already holds, so the
// getters also reflect earlier calls on the same object. A monitor belongs to the adapter with the
// same device name, and results come out in the order of those names. This helper uses one size
// for both desktop and resolution, and one scale for both axes.
MonitorInfo monitor(const std::string& name,
                    int x,
                    int y,
                    int width,
                    int height,
                    double scale = 1.0) {
  MonitorInfo info;
  info.x = x;
  info.y = y;
  info.width = width;
  info.height = height;
  info.resWidth = width;
  info.resHeight = height;
  info.scaleX = scale;
  info.scaleY = scale;
  info.deviceName = name;
  return info;
}

// The name is what links monitors to the adapter; card becomes the description, which getCardNames
// and the "Card name" line show. The remaining fields keep their GpuInfo defaults until a test
// fills them.
GpuInfo adapter(const std::string& name, const std::string& card = "") {
  GpuInfo info;
  info.deviceName = name;
  info.description = card;
  return info;
}

TEST(GpuDetectorTest, PrimaryIsTheFirstMonitorAtTheOriginInAdapterNameOrder) {
  GpuDetector detector;
  // "DP-1" sorts before "HDMI-1": its monitor at (0, 0) wins though it was listed last.
  detector.record({adapter("HDMI-1"), adapter("DP-1")},
                  {monitor("HDMI-1", 0, 0, 1280, 1024), monitor("DP-1", 0, 0, 2560, 1440)});
  EXPECT_EQ(detector.getPrimaryResolution(), std::make_pair(2560, 1440));
  // The list follows adapter names too, so DP-1's 2560 x 1440 comes first although it was recorded
  // second.
  EXPECT_EQ(detector.getResolutions(),
            (std::vector<std::pair<int32_t, int32_t>>{{2560, 1440}, {1280, 1024}}));
}

TEST(GpuDetectorTest, NoMonitorAtTheOriginGivesFullHd) {
  GpuDetector detector;
  // The height of 1200 tells this monitor's own size apart from the 1920 x 1080 fallback.
  detector.record({adapter("DP-1")}, {monitor("DP-1", -1920, 0, 1920, 1200)});
  EXPECT_EQ(detector.getPrimaryResolution(), std::make_pair(1920, 1080));
}

TEST(GpuDetectorTest, MonitorOfAnUnknownAdapterIsLeftOut) {
  GpuDetector detector;
  detector.record({adapter("DP-1")}, {monitor("VGA-1", 0, 0, 800, 600)});
  EXPECT_EQ(detector.getPrimaryResolution(), std::make_pair(1920, 1080));
  // The fallback applies to resolutions only: with no monitor kept, the list holds one 1920 x 1080
  // entry while the scalings stay empty.
  EXPECT_EQ(detector.getResolutions(), (std::vector<std::pair<int32_t, int32_t>>{{1920, 1080}}));
  EXPECT_TRUE(detector.getMonitorScalings().empty());
}

TEST(GpuDetectorTest, AdapterNoLongerReportedKeepsItsMonitors) {
  GpuDetector detector;
  detector.record({adapter("DP-1")}, {monitor("DP-1", 0, 0, 1024, 768)});
  // An empty report clears nothing; entries are replaced by name, not removed.
  detector.record({}, {});
  EXPECT_EQ(detector.getPrimaryResolution(), std::make_pair(1024, 768));
  // Reported again: its old monitors are dropped with the replaced entry.
  detector.record({adapter("DP-1")}, {monitor("DP-1", 1024, 0, 800, 600)});
  // The new monitor starts at x = 1024, so none is at the origin and the fallback applies. Had the
  // old monitor been kept, 1024 x 768 would come back.
  EXPECT_EQ(detector.getPrimaryResolution(), std::make_pair(1920, 1080));
}

TEST(GpuDetectorTest, JoinedTextsInDeviceNameOrder) {
  GpuDetector detector;
  EXPECT_EQ(detector.getGpuIds(), "");
  GpuInfo nvidia = adapter("DP-2", "NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]");
  // hex gives lower-case digits without prefix or padding: 0x10DE becomes "10de" and 0 becomes
  // "0". getGpuIds joins vendor, device, subsystem and revision with dots.
  nvidia.vendorId = GpuDetector::hex(0x10DE);
  nvidia.deviceId = GpuDetector::hex(0x1C82);
  nvidia.subSysId = GpuDetector::hex(0);
  nvidia.revision = GpuDetector::hex(0xA1);
  nvidia.driver = "nvidia";
  // The 64-bit value is read as four 16-bit parts from the top: 0x001F, 0x0010, 0x000F and 0x1234
  // give 31.16.15.4660.
  nvidia.driverVersion = GpuDetector::formatDriverVersion(0x001F0010000F1234ULL);
  detector.record({nvidia}, {});
  EXPECT_EQ(detector.getGpuIds(), "10de.1c82.0.a1");
  EXPECT_EQ(detector.getDriverVersions(), "31.16.15.4660");
  GpuInfo intel = adapter("DP-1", "Intel Corporation");
  intel.driver = "i915";
  // This adds DP-1 beside the DP-2 entry recorded before. DP-1 sorts first, so Intel leads in both
  // colon-joined texts.
  detector.record({intel}, {});
  EXPECT_EQ(detector.getCardNames(),
            "Intel Corporation:NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]");
  EXPECT_EQ(detector.getDriverNames(), "i915:nvidia");
}

TEST(GpuDetectorTest, ScalingsAndInfoBlocks) {
  GpuDetector detector;
  GpuInfo info = adapter("HDMI-1", "Card");
  info.driver = "drv";
  info.driverVersion = "1.2.3.4";
  info.vendorId = "10de";
  info.deviceId = "1c82";
  info.subSysId = "0";
  info.revision = "a1";
  detector.record({info}, {monitor("HDMI-1", -1280, 0, 1280, 1024, 1.25),
                           monitor("HDMI-1", 0, 0, 1920, 1080, 0.0)});
  // Scalings are whole percentages: 1.25 becomes 125. A scale of 0 is reported as 1, not 0.
  EXPECT_EQ(detector.getMonitorScalings(), (std::vector<int32_t>{125, 1}));
  // An adapter's block is followed by its monitors in recorded order, and the dashes end the text.
  // Desktop Rect is x, y, width and height, not right and bottom edges: the left monitor reads
  // [-1280,0,1280,1024]. The scale is printed unchanged, so the 0 that gave 1 above stays 0 here,
  // and the IDs gain their 0x only in this text.
  EXPECT_EQ(detector.getGpuInfoText(),
            "\nGPU Info:"
            "\n         Card name: Card"
            "\n       Driver Name: drv"
            "\n       Device Name: HDMI-1"
            "\n    Driver Version: 1.2.3.4"
            "\n         Vendor ID: 0x10de"
            "\n         Device ID: 0x1c82"
            "\n         SubSys ID: 0x0"
            "\n       Revision ID: 0xa1"
            "\nMonitor Info:"
            "\n         Device Name: HDMI-1"
            "\n        Desktop Rect: [-1280,0,1280,1024]"
            "\n  Monitor Resolution: [1280,1024]"
            "\n  Monitor Scaling: 1.25,1.25"
            "\nMonitor Info:"
            "\n         Device Name: HDMI-1"
            "\n        Desktop Rect: [0,0,1920,1080]"
            "\n  Monitor Resolution: [1920,1080]"
            "\n  Monitor Scaling: 0,0"
            "\n-----");
  // Cutting at the last line break leaves just the scaling line, which also shows that a monitor
  // block has no line break at its end.
  std::string block = GpuDetector::formatMonitorInfo(monitor("X", 0, 0, 1, 1, 1.5));
  EXPECT_EQ(block.substr(block.rfind('\n')), "\n  Monitor Scaling: 1.5,1.5");
}

TEST(GpuDetectorTest, DetectionReadsTheXScreen) {
  // Closes the connection on every way out of the test, including a failed ASSERT; unique_ptr does
  // not call it for a null pointer.
  struct Closer {
    void operator()(Display* d) const { XCloseDisplay(d); }
  };
  // A null name makes Xlib use the DISPLAY variable.
  std::unique_ptr<Display, Closer> display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display) << "needs an X server (DISPLAY)";
  int screen = DefaultScreen(display.get());
  GpuDetector detector;
  detector.detect();
  // The test server has one monitor covering the whole screen from (0, 0).
  EXPECT_EQ(detector.getPrimaryResolution(), std::make_pair(DisplayWidth(display.get(), screen),
                                                            DisplayHeight(display.get(), screen)));
}

TEST(GpuDetectorTest, TwoDummyMonitorsAreListedWithTheirRectangles) {
  velkor::test::DummyXServer server;
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  ASSERT_TRUE(server.twoMonitors());
  // Has to come before detect, so that the detection reads the private server and not the one used
  // by the previous test.
  setenv("DISPLAY", server.display().c_str(), 1);
  GpuDetector detector;
  detector.detect();
  std::string text = detector.getGpuInfoText();
  // The indentation matters: adapter blocks have seven spaces before "Device Name" and monitor
  // blocks nine, so this matches only the adapter. Its driver version is blank for the dummy
  // output.
  EXPECT_NE(text.find("\n       Device Name: DUMMY0"
                      "\n    Driver Version: \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n         Device Name: DUMMY0\n        Desktop Rect: [0,0,1920,1080]"),
            std::string::npos)
      << text;
  // The second monitor begins where the first ends, at x = 1920, so only DUMMY0 can be the primary
  // one.
  EXPECT_NE(text.find("\n         Device Name: DUMMY1\n        Desktop Rect: [1920,0,1920,1080]"),
            std::string::npos)
      << text;
  // Equal sizes are not merged; there is one entry per monitor.
  EXPECT_EQ(detector.getResolutions(),
            (std::vector<std::pair<int32_t, int32_t>>{{1920, 1080}, {1920, 1080}}));
  EXPECT_EQ(detector.getPrimaryResolution(), std::make_pair(1920, 1080));
  EXPECT_EQ(detector.getMonitorScalings(), (std::vector<int32_t>{100, 100}));

  // One output of 1280 x 720: DUMMY1 is no longer reported and keeps its old monitor.
  ASSERT_TRUE(server.singleMonitor(1280, 720));
  // The same detector is used again on purpose: a new one would list only 1280 x 720, without the
  // entry kept from the first detection.
  detector.detect();
  EXPECT_EQ(detector.getResolutions(),
            (std::vector<std::pair<int32_t, int32_t>>{{1280, 720}, {1920, 1080}}))
      << detector.getGpuInfoText();
  EXPECT_EQ(detector.getPrimaryResolution(), std::make_pair(1280, 720));
}

}  // namespace
