// espeak-ng synthesis into memory and playback on a private sound server: the voice
// list, rate and cancel, markup characters read out as text, a data folder without
// data, and samples played (recorded from the sink's monitor), cancelled and refused.
#include "platform/speech_synthesizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "platform/sound_playback.h"
#include "support/fixture_process.h"
#include "support/pulse_server_fixture.h"
#include "support/sound_recorder.h"
#include "support/test_env.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

constexpr char kSentence[] = "The quick brown fox jumps over the lazy dog near the old river bank.";

platform::SpeechSynthesizer& synthesizer() {
  static platform::SpeechSynthesizer instance;
  return instance;
}

std::vector<int16_t> synthesize(const std::string& text, int rate, int pitch = 50) {
  std::vector<int16_t> samples;
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(synthesizer().synthesize(text, rate, pitch, samples, cancel));
  return samples;
}

TEST(SpeechSynthesizerTest, ListsTheInstalledVoicesWithTheirLanguages) {
  ASSERT_TRUE(synthesizer().initialized());
  EXPECT_GT(synthesizer().sampleRate(), 0);
  const std::vector<platform::SpeechVoice> voices = synthesizer().voices();
  ASSERT_GT(voices.size(), 10u);
  std::set<std::string> identifiers;
  bool americanEnglish = false;
  for (const platform::SpeechVoice& voice : voices) {
    EXPECT_FALSE(voice.identifier.empty());
    EXPECT_FALSE(voice.languages.empty()) << voice.identifier;
    identifiers.insert(voice.identifier);
    for (const std::string& language : voice.languages)
      americanEnglish = americanEnglish || language == "en-us";
  }
  EXPECT_EQ(identifiers.size(), voices.size());
  EXPECT_TRUE(americanEnglish);
  EXPECT_TRUE(synthesizer().select(voices.front().identifier));
  EXPECT_FALSE(synthesizer().select("no/such-voice"));
}

TEST(SpeechSynthesizerTest, AHigherRateGivesFewerSamples) {
  ASSERT_TRUE(synthesizer().select("gmw/en-US"));
  size_t previous = SIZE_MAX;
  for (int rate : {80, 175, 303, 450}) {
    const size_t count = synthesize(kSentence, rate).size();
    EXPECT_LT(count, previous) << "rate " << rate;
    EXPECT_GT(count, 0u);
    previous = count;
  }
  // Outside the synthesizer's range the rate is clamped (lengths vary a little from one
  // synthesis to the next).
  EXPECT_NEAR(static_cast<double>(synthesize(kSentence, 10).size()),
              static_cast<double>(synthesize(kSentence, 80).size()), 2000.0);
  EXPECT_NEAR(static_cast<double>(synthesize(kSentence, 5000).size()),
              static_cast<double>(synthesize(kSentence, 450).size()), 500.0);
}

TEST(SpeechSynthesizerTest, MarkupCharactersAreSpokenAsText) {
  ASSERT_TRUE(synthesizer().select("gmw/en-US"));
  const struct {
    const char* withMarkup;
    const char* without;
  } cases[] = {{"one < two", "one two"},
               {"salt & pepper", "salt pepper"},
               {"<pitch absmiddle=\"10\">up</pitch>", "up"},
               {"<speak>hello</speak>", "hello"}};
  for (const auto& c : cases)
    EXPECT_GT(synthesize(c.withMarkup, 175).size(), synthesize(c.without, 175).size())
        << c.withMarkup;
}

TEST(SpeechSynthesizerTest, TextEndsAtItsFirstNul) {
  ASSERT_TRUE(synthesizer().select("gmw/en-US"));
  const std::string withNul = std::string("hello") + '\0' + " and a long tail that is not spoken";
  EXPECT_NEAR(static_cast<double>(synthesize(withNul, 175).size()),
              static_cast<double>(synthesize("hello", 175).size()), 500.0);
}

TEST(SpeechSynthesizerTest, ACancelStopsTheSynthesis) {
  std::vector<int16_t> samples;
  std::atomic<bool> cancel{true};
  synthesizer().synthesize(kSentence, 175, 50, samples, cancel);
  EXPECT_LT(samples.size(), synthesize(kSentence, 175).size() / 4);
}

// Runs only as the child of the next case: a fresh process, since espeak-ng keeps its
// state per process.
TEST(SpeechSynthesizerChild, WithoutDataNothingIsSetUp) {
  if (!std::getenv("VELKOR_SPEECH_CHILD"))
    GTEST_SKIP() << "runs in the child of AFolderWithoutDataLeavesItUnsetAndTheProcessAlive";
  platform::SpeechSynthesizer broken;
  std::vector<int16_t> samples;
  std::atomic<bool> cancel{false};
  EXPECT_FALSE(broken.initialized());
  EXPECT_LE(broken.sampleRate(), 0);
  EXPECT_TRUE(broken.voices().empty());
  EXPECT_FALSE(broken.select("gmw/en-US"));
  EXPECT_FALSE(broken.synthesize("hello", 175, 50, samples, cancel));
  EXPECT_TRUE(samples.empty());
}

TEST(SpeechSynthesizerTest, AFolderWithoutDataLeavesItUnsetAndTheProcessAlive) {
  const std::filesystem::path empty = makeTempDir("espeak-empty");
  FixtureProcess child({std::filesystem::read_symlink("/proc/self/exe").string(),
                        "--gtest_filter=SpeechSynthesizerChild.WithoutDataNothingIsSetUp"},
                       {{"ESPEAK_DATA_PATH", empty.string()}, {"VELKOR_SPEECH_CHILD", "1"}}, true);
  ASSERT_TRUE(child.started());
  std::string output;
  while (auto line = child.readLine(30s))
    output += *line + "\n";
  EXPECT_EQ(child.wait(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

class SoundPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.started()); }

  static std::vector<int16_t> recordedAtLeast(const SoundRecorder& recorder, size_t count) {
    return recorder.atLeast(count);
  }

  PulseServerFixture server_;
};

TEST_F(SoundPlaybackTest, PlaysSpeechOnTheDefaultSink) {
  ASSERT_TRUE(synthesizer().select("gmw/en-US"));
  const std::vector<int16_t> speech = synthesize(kSentence, 300);
  SoundRecorder recorder(server_);
  ASSERT_TRUE(recorder.started());
  // The recording has begun once the monitor delivers its first (silent) samples.
  const size_t before = recordedAtLeast(recorder, 2205).size();
  std::atomic<bool> cancel{false};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::playSamples(speech, synthesizer().sampleRate(), "test", cancel), "");
  const auto took = std::chrono::steady_clock::now() - start;
  // Played in real time, not dropped: the call lasts about as long as the sound.
  const auto length = std::chrono::milliseconds(speech.size() * 1000 / 22050);
  EXPECT_GT(took, length - 300ms);
  const std::vector<int16_t> recorded = recordedAtLeast(recorder, before + speech.size());
  EXPECT_GT(SoundRecorder::loudSamples(recorded, before), speech.size() / 10);
}

TEST_F(SoundPlaybackTest, ACancelEndsThePlaybackAndItsSound) {
  ASSERT_TRUE(synthesizer().select("gmw/en-US"));
  std::vector<int16_t> speech;
  for (int i = 0; i < 4; ++i) {
    const std::vector<int16_t> part = synthesize(kSentence, 175);
    speech.insert(speech.end(), part.begin(), part.end());
  }
  SoundRecorder recorder(server_);
  const size_t before = recordedAtLeast(recorder, 2205).size();
  std::atomic<bool> cancel{false};
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(700ms);
    cancel.store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::playSamples(speech, synthesizer().sampleRate(), "test", cancel), "");
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  EXPECT_LT(took, 1500ms);
  // Loud while playing, then quiet: the last second of the recording is silent.
  const std::vector<int16_t> early = recordedAtLeast(recorder, before + 22050 / 2);
  EXPECT_GT(SoundRecorder::loudSamples(early, before), 0u);
  std::this_thread::sleep_for(300ms);
  const size_t quietFrom = recorder.samples().size();
  const std::vector<int16_t> later = recordedAtLeast(recorder, quietFrom + 22050);
  EXPECT_EQ(SoundRecorder::loudSamples(later, quietFrom), 0u);
}

TEST_F(SoundPlaybackTest, NoServerIsAFailure) {
  setenv("PULSE_SERVER", PulseServerFixture::noServer().c_str(), 1);
  std::atomic<bool> cancel{false};
  EXPECT_NE(platform::playSamples(std::vector<int16_t>(2205, 1000), 22050, "test", cancel), "");
  EXPECT_NE(platform::playSamples({}, 0, "test", cancel), "");
}

}  // namespace
}  // namespace velkor::test
