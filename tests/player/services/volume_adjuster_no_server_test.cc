// The page's volume when no sound server answers: the adjuster's one attempt fails,
// reads answer 100 and sets only log, and a server started later is not taken up.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "player/services/volume_adjuster.h"
#include "support/log_mark.h"
#include "support/pulse_server_fixture.h"

namespace velkor::test {
namespace {

TEST(VolumeAdjusterWithoutServer, ReadsOneHundredAndSetsNothing) {
  setenv("PULSE_SERVER", PulseServerFixture::noServer().c_str(), 1);
  LogMark mark;
  EXPECT_EQ(VolumeAdjuster::instance().getVolume(), 100u);
  EXPECT_TRUE(mark.has("[VolumeAdjuster] error on CoCreateInstance"));
  EXPECT_TRUE(mark.has("[VolumeManager] endpointVolume is null"));

  PulseServerFixture server;
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(server.setSinkVolume(8192));
  VolumeAdjuster::instance().setVolume(50);
  EXPECT_EQ(VolumeAdjuster::instance().getVolume(), 100u);
  auto channels = server.sinkVolume();
  ASSERT_TRUE(channels.has_value());
  for (long channel : *channels)
    EXPECT_EQ(channel, 8192);
}

}  // namespace
}  // namespace velkor::test
