// The page's volume when the sound server has no output at all: the adjuster's one
// attempt finds no default output, reads answer 100 and sets only log.
#include <gtest/gtest.h>

#include "player/services/volume_adjuster.h"
#include "support/log_mark.h"
#include "support/pulse_server_fixture.h"

namespace velkor::test {
namespace {

TEST(VolumeAdjusterWithoutOutput, ReadsOneHundredAndSetsNothing) {
  PulseServerFixture server(false);
  ASSERT_TRUE(server.started());
  LogMark mark;
  EXPECT_EQ(VolumeAdjuster::instance().getVolume(), 100u);
  EXPECT_TRUE(mark.has("[VolumeAdjuster] error on GetDefaultAudioEndpoint"));
  EXPECT_TRUE(mark.has("[VolumeManager] endpointVolume is null"));

  // An output that appears later is not taken up.
  ASSERT_TRUE(server.pactl({"load-module", "module-null-sink",
                            std::string("sink_name=") + PulseServerFixture::kSinkName}));
  ASSERT_TRUE(server.setSinkVolume(8192));
  VolumeAdjuster::instance().setVolume(50);
  EXPECT_EQ(VolumeAdjuster::instance().getVolume(), 100u);
  EXPECT_EQ(server.sinkVolume(), (std::vector<long>{8192, 8192}));
}

}  // namespace
}  // namespace velkor::test
