// XScreenCapture on the dummy Xorg: the root window's size is read for every picture, so
// pictures follow the screen when xrandr changes it (and the shared segment with them),
// and a connection to a display that does not exist fails at the display step.
#include "platform/x_screen_capture.h"

#include <gtest/gtest.h>

#include "support/dummy_x_server.h"

namespace {

using velkor::test::DummyXServer;

TEST(XScreenCapture, PicturesFollowTheScreenSize) {
  DummyXServer server(false);
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  ASSERT_TRUE(server.twoMonitors());
  platform::XScreenCapture capture(server.display());
  platform::BgrxImage image;
  platform::CaptureFailure failure = platform::CaptureFailure::kCopy;
  ASSERT_TRUE(capture.capture(image, failure, error)) << error;
  EXPECT_EQ(image.width, 3840);
  EXPECT_EQ(image.height, 1080);
  EXPECT_EQ(image.stride, 3840 * 4);

  ASSERT_TRUE(server.singleMonitor(1280, 720));
  ASSERT_TRUE(capture.capture(image, failure, error)) << error;
  EXPECT_EQ(image.width, 1280);
  EXPECT_EQ(image.height, 720);

  ASSERT_TRUE(server.twoMonitors());
  ASSERT_TRUE(capture.capture(image, failure, error)) << error;
  EXPECT_EQ(image.width, 3840);

  // After a release the next picture connects again.
  capture.release();
  ASSERT_TRUE(capture.capture(image, failure, error)) << error;
  EXPECT_EQ(image.width, 3840);
}

TEST(XScreenCapture, NoDisplayFailsAtTheDisplayStep) {
  platform::XScreenCapture capture(":9999");
  platform::BgrxImage image;
  platform::CaptureFailure failure = platform::CaptureFailure::kCopy;
  std::string error;
  EXPECT_FALSE(capture.capture(image, failure, error));
  EXPECT_EQ(failure, platform::CaptureFailure::kDisplay);
  EXPECT_EQ(error, "cannot open the X display");
}

}  // namespace
