// The page's volume against a real sound server of the test's own (`pulseaudio -n` with
// one null output), read back and set with pactl. The adjuster takes its output once
// per process, so the server runs for the whole program.
#include <gtest/gtest.h>

#include <memory>

#include "player/services/volume_adjuster.h"
#include "support/log_mark.h"
#include "support/pulse_server_fixture.h"

namespace velkor::test {
namespace {

class VolumeAdjusterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PulseServerFixture(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_ && server_->started()); }
  static PulseServerFixture* server_;
};
PulseServerFixture* VolumeAdjusterTest::server_ = nullptr;

TEST_F(VolumeAdjusterTest, ReadsTheOutputsVolumeInPercent) {
  struct Case {
    long raw;
    uint32_t percent;
  };
  // 8192 is a scalar of 0.125: the half rounds away from zero.
  for (const Case& c :
       {Case{8192, 13}, Case{32768, 50}, Case{0, 0}, Case{65536, 100}, Case{6554, 10}}) {
    ASSERT_TRUE(server_->setSinkVolume(c.raw));
    EXPECT_EQ(VolumeAdjuster::instance().getVolume(), c.percent) << "raw " << c.raw;
  }
}

TEST_F(VolumeAdjusterTest, SetsTheOutputsVolume) {
  struct Case {
    uint32_t percent;
    long raw;
  };
  for (const Case& c : {Case{100, 65536}, Case{0, 0}, Case{50, 32768}, Case{13, 8520}}) {
    ASSERT_TRUE(server_->setSinkVolume(12345));
    VolumeAdjuster::instance().setVolume(c.percent);
    auto channels = server_->sinkVolume();
    ASSERT_TRUE(channels.has_value());
    for (long channel : *channels)
      EXPECT_EQ(channel, c.raw) << "percent " << c.percent;
  }
}

TEST_F(VolumeAdjusterTest, AboveOneHundredChangesNothing) {
  ASSERT_TRUE(server_->setSinkVolume(40000));
  LogMark mark;
  VolumeAdjuster::instance().setVolume(150);
  EXPECT_TRUE(mark.has("[VolumeManager] setVolume 150"));
  EXPECT_TRUE(mark.has("[VolumeAdjuster] error on SetMasterVolumeLevelScalar"));
  auto channels = server_->sinkVolume();
  ASSERT_TRUE(channels.has_value());
  for (long channel : *channels)
    EXPECT_EQ(channel, 40000);
}

TEST_F(VolumeAdjusterTest, UnevenChannelsReadAsTheirAverage) {
  ASSERT_TRUE(server_->pactl({"set-sink-volume", PulseServerFixture::kSinkName, "16384", "49152"}));
  EXPECT_EQ(VolumeAdjuster::instance().getVolume(), 50u);
}

}  // namespace
}  // namespace velkor::test
