// The default output's volume over libpulse, against real servers of the test's own:
// one with a null output, one with no output at all, and none.
#include "platform/sink_volume.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "support/pulse_server_fixture.h"

namespace velkor::test {
namespace {

using platform::SinkVolume;

TEST(SinkVolume, TakesTheDefaultOutputOnce) {
  PulseServerFixture server;
  ASSERT_TRUE(server.started());
  SinkVolume volume;
  std::string error;
  ASSERT_EQ(volume.open("sink volume test", error), SinkVolume::OpenError::kNone) << error;
  // The name is settled by open(), before the second output exists.
  EXPECT_EQ(volume.sinkName(), PulseServerFixture::kSinkName);

  // A second output made the default later is not followed.
  ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=later_sink"}));
  ASSERT_TRUE(server.pactl({"set-default-sink", "later_sink"}));
  // 65536 is PulseAudio's full volume. With the first output at 32768, reading the wrong one would
  // give 1.0 instead of 0.5.
  ASSERT_TRUE(server.pactl({"set-sink-volume", "later_sink", "65536"}));
  ASSERT_TRUE(server.setSinkVolume(32768));
  float scalar = 0;
  ASSERT_TRUE(volume.get(scalar, error)) << error;
  EXPECT_FLOAT_EQ(scalar, 0.5f);
  ASSERT_TRUE(volume.set(0.25f, error)) << error;
  // 0.25 of 65536 is 16384, reported once for each of the two channels.
  EXPECT_EQ(server.sinkVolume(), (std::vector<long>{16384, 16384}));
  // The other half of the check: the new default output must still be at full volume after the
  // set.
  EXPECT_EQ(server.pactl({"get-sink-volume", "later_sink"})->find("65536") != std::string::npos,
            true);
}

TEST(SinkVolume, RefusesScalarsOutsideZeroToOne) {
  PulseServerFixture server;
  ASSERT_TRUE(server.started());
  SinkVolume volume;
  std::string error;
  ASSERT_EQ(volume.open("sink volume test", error), SinkVolume::OpenError::kNone) << error;
  // A level that clamping could not produce: a clamped 1.5 would show as 65536 and a clamped -0.1
  // as 0, so an unchanged 20000 proves that nothing was sent on.
  ASSERT_TRUE(server.setSinkVolume(20000));
  // 1.0001 lies just past the limit and catches a check that rounds or allows some slack.
  for (float scalar : {1.5f, 1.0001f, -0.1f}) {
    EXPECT_FALSE(volume.set(scalar, error)) << scalar;
    EXPECT_EQ(server.sinkVolume(), (std::vector<long>{20000, 20000})) << scalar;
  }
}

TEST(SinkVolume, AnOutputThatWentAwayFailsTheCalls) {
  PulseServerFixture server;
  ASSERT_TRUE(server.started());
  SinkVolume volume;
  std::string error;
  ASSERT_EQ(volume.open("sink volume test", error), SinkVolume::OpenError::kNone) << error;
  // Removes the output while the volume object is still open, so the calls below meet a sink that
  // vanished after a successful open.
  ASSERT_TRUE(server.pactl({"unload-module", "module-null-sink"}));
  float scalar = 0;
  EXPECT_FALSE(volume.get(scalar, error));
  EXPECT_FALSE(volume.set(0.5f, error));
}

TEST(SinkVolume, AServerWithoutOutputHasNoDefault) {
  PulseServerFixture server(false);
  ASSERT_TRUE(server.started());
  SinkVolume volume;
  std::string error;
  // The server answers here, so the result must differ from the kNoServer of the next test.
  EXPECT_EQ(volume.open("sink volume test", error), SinkVolume::OpenError::kNoDefaultSink);
  float scalar = 0;
  // After a failed open the object can still be called, and the call reports failure.
  EXPECT_FALSE(volume.get(scalar, error));
}

TEST(SinkVolume, NoServerIsReportedAsSuch) {
  // libpulse takes the server address from this variable, so it has to be set before open(). The
  // last argument, 1, replaces a value that is already there.
  setenv("PULSE_SERVER", PulseServerFixture::noServer().c_str(), 1);
  SinkVolume volume;
  std::string error;
  EXPECT_EQ(volume.open("sink volume test", error), SinkVolume::OpenError::kNoServer);
  // Besides the error code, the caller must get a text it can show.
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace velkor::test
