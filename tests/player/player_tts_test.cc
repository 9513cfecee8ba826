// cef.tts in the real player: the test-mode page tts.html speaks into a private sound
// server (PULSE_SERVER) whose sink this program records. Its cases run in the page; here
// the recording is checked at the page's markers (sound before the first finished report,
// quiet after a stop), the browser's log for the options the page sent, and the runs
// with no sound server and with no speech data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/instance_parameters.h"
#include "common/settings.h"
#include "support/pulse_server_fixture.h"
#include "support/sound_recorder.h"
#include "test_page.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

constexpr char kInstance[] = "2";
constexpr size_t kRate = 22050;

class PlayerTtsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstanceParameters::getInstance().set("instance", kInstance);
    Settings::setString("test-exit-code", "unset");
    ASSERT_TRUE(server_.started());
    setenv("PULSE_SERVER", server_.server().c_str(), 1);
    unsetenv("ESPEAK_DATA_PATH");
  }
  void TearDown() override { unsetenv("ESPEAK_DATA_PATH"); }

  static std::vector<std::string> arguments(const std::string& mode) {
    return testPageArguments(kInstance, "tts.html?mode=" + mode);
  }
  // Waits for the run's end and checks the page's summary.
  static void expectPassed(PlayerProcess& player) {
    std::string log;
    expectPagePassed(player, 120s, log);
  }

  PulseServerFixture server_;
};

TEST_F(PlayerTtsTest, PageSpeaksStopsAndFlushesOnTheSoundServer) {
  SoundRecorder recorder(server_);
  ASSERT_TRUE(recorder.started());
  PlayerProcess player(arguments("table"));
  ASSERT_TRUE(player.waitForLog("__SPOKEN__", 90s)) << player.log();
  // The first speech was on the sink before its finished report reached the page.
  EXPECT_GT(SoundRecorder::loudSamples(recorder.samples(), 0), kRate / 10);

  ASSERT_TRUE(player.waitForLog("__STOPPED__", 60s)) << caseLines(player.log());
  std::this_thread::sleep_for(300ms);
  const size_t from = recorder.samples().size();
  std::vector<int16_t> quiet = recorder.samples();
  for (int i = 0; i < 200 && quiet.size() < from + kRate / 2; ++i) {
    std::this_thread::sleep_for(20ms);
    quiet = recorder.samples();
  }
  ASSERT_GE(quiet.size(), from + kRate / 2);
  EXPECT_EQ(SoundRecorder::loudSamples(quiet, from), 0u) << "sound after the stop";

  expectPassed(player);
  const std::string log = player.log();
  // (The logger puts a blank before each item, also before those that begin with one.)
  // The walks of speak's arguments, as the browser applied them.
  EXPECT_NE(log.find("[TtsRenderer] No JS callback registered for id= 3"), std::string::npos);
  EXPECT_NE(log.find("[TtsRenderer] No JS callback registered for id= 5"), std::string::npos);
  EXPECT_NE(log.find("[TtsManager] speak id= 6  text= three"), std::string::npos);
  EXPECT_NE(log.find("[TtsManager] Speaking with rate= 0  pitch= 5  locale= en-US"),
            std::string::npos);  // only the second object: pitch 2
  EXPECT_NE(log.find("[TtsManager] Speaking with rate= 5  pitch= 0  locale= en-US"),
            std::string::npos);  // setRate(2), then rate 1.0 in the options
  EXPECT_NE(log.find("[TtsRenderer] reply of an earlier page context dropped id= 1"),
            std::string::npos);
  EXPECT_NE(log.find("[RendererApp] creating TtsRenderer"), std::string::npos);
}

TEST_F(PlayerTtsTest, NoSoundServerFailsTheSpeech) {
  setenv("PULSE_SERVER", PulseServerFixture::noServer().c_str(), 1);
  PlayerProcess player(arguments("dead"));
  expectPassed(player);
  EXPECT_NE(player.log().find("[TtsManager] Speak failed: "), std::string::npos);
}

TEST_F(PlayerTtsTest, NoSpeechDataLeavesTheManagerUnsetAndPausesWork) {
  setenv("ESPEAK_DATA_PATH", makeTempDir("no-speech-data").c_str(), 1);
  PlayerProcess player(arguments("nodata"));
  expectPassed(player);
  const std::string log = player.log();
  EXPECT_NE(log.find("[TtsManager] SAPI not initialized"), std::string::npos);
  EXPECT_EQ(log.find("[TtsManager] SAPI initialized successfully"), std::string::npos);
}

}  // namespace
}  // namespace velkor::test
