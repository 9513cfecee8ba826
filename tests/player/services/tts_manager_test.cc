// The speech queue with real espeak-ng and a private sound server: the level mapping,
// the tag and voice tables (made-up voice lists and the installed ones), and the queue's
// reports for speech (recorded from the sink's monitor), stop, flush, pauses and a sound
// server that is gone.
#include "player/services/tts_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "engine/cef_task.h"
#include "support/bound_thread.h"
#include "support/engine_loop.h"
#include "support/pulse_server_fixture.h"
#include "support/sound_recorder.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

TEST(TtsLevelTest, FactorsMapToLevels) {
  const struct {
    float factor;
    int level;
  } cases[] = {{0.1f, -10},
               {0.25f, -10},
               {0.3f, -8},
               {0.5f, -5},
               {0.75f, -2},
               {0.9f, 0},
               {1.0f, 0},
               {1.1f, 0},
               {1.2f, 1},
               {1.5f, 2},
               {2.0f, 5},
               {2.5f, 6},
               {3.0f, 7},
               {3.5f, 9},
               {4.0f, 10},
               {10.0f, 10},
               {0.0f, -10},
               {100.0f, 10},
               {-3.0f, -10},
               {std::numeric_limits<float>::quiet_NaN(), -10},
               {std::numeric_limits<float>::infinity(), 10}};
  for (const auto& c : cases)
    EXPECT_EQ(TtsManager::level(c.factor), c.level) << c.factor;
}

TEST(TtsLevelTest, LevelsMapToRateAndPitch) {
  const struct {
    int level;
    int wordsPerMinute;
    int pitch;
  } cases[] = {{-10, 80, 0}, {-8, 80, 10}, {-5, 101, 25}, {-2, 140, 40},
               {0, 175, 50}, {1, 195, 55}, {2, 218, 60},  {5, 303, 75},
               {7, 378, 85}, {9, 450, 95}, {10, 450, 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(TtsManager::wordsPerMinute(c.level), c.wordsPerMinute) << c.level;
    EXPECT_EQ(TtsManager::pitchOf(c.level), c.pitch) << c.level;
  }
}

TEST(TtsLanguageTest, TagsGiveLanguageAndVoiceIndex) {
  const struct {
    const char* tag;
    bool parsed;
    const char* language;
    int32_t index;
  } cases[] = {
      {"en-US", true, "en-US", 0},
      {"en-US-x-Voice2", true, "en-US", 1},
      {"en-US-x-Voice1", true, "en-US", 0},
      {"en-US-x-Voice0", true, "en-US", 0},
      {"de_DE-x-Voice3", true, "de_DE", 2},
      {"es-419", false, "es-419", 0},
      {"en-US-x-voice2", false, "en-US-x-voice2", 0},
      {"xx-YY", true, "xx-YY", 0},
      {"de-AT", true, "de-AT", 0},
      {"en-US-x-Voice2147483648", true, "en-US", 2147483646},
      {"en-US-x-Voice12345678901234567890", true, "en-US", 2147483646},
      {"", false, "", 0},
      {"en US", false, "en US", 0},
      {"-x-Voice2", false, "-x-Voice2", 0},
      {"en-x-Voice", true, "en-x-Voice", 0},
      {"a-x-Voice-x-Voice3", true, "a-x-Voice", 2},
      {"en-x-Voice2x", false, "en-x-Voice2x", 0},
      {"en-x-Voice-2", false, "en-x-Voice-2", 0},
      {"_-", true, "_-", 0},
  };
  for (const auto& c : cases) {
    std::string language = "unchanged";
    int32_t index = -7;
    EXPECT_EQ(TtsManager::parseLanguage(c.tag, language, index), c.parsed) << c.tag;
    EXPECT_EQ(language, c.language) << c.tag;
    EXPECT_EQ(index, c.index) << c.tag;
  }
}

TEST(TtsLanguageTest, PageTagsOfAnyLengthAreReadInOnePass) {
  // A tag of the page's own making, however long, is read without recursion.
  const std::string letters(200000, 'a');
  std::string language;
  int32_t index = -7;
  EXPECT_TRUE(TtsManager::parseLanguage(letters, language, index));
  EXPECT_EQ(language, letters);
  EXPECT_TRUE(TtsManager::parseLanguage(letters + "-x-Voice2", language, index));
  EXPECT_EQ(language, letters);
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(TtsManager::parseLanguage(letters + " ", language, index));
  EXPECT_EQ(language, letters + " ");
}

std::vector<platform::SpeechVoice> madeUpVoices() {
  return {{"German 1", "v/de1", {"de-de", "de"}},
          {"English", "v/en", {"en-us", "en"}},
          {"German 2", "v/de2", {"de-DE"}},
          {"Swiss German", "v/de-ch", {"de-ch"}},
          {"French", "v/fr", {"fr-fr", "fr"}}};
}

TEST(TtsVoiceTest, CandidatesAreExactThenPrimaryThenAllInReverseOrder) {
  const struct {
    const char* language;
    int32_t index;
    int chosen;
  } cases[] = {
      {"de-DE", 0, 2},   // exact matches, any case: German 2, then German 1
      {"de-DE", 1, 0},   //
      {"DE-de", 2, 0},   // beyond the list: clamped to the last
      {"de-AT", 0, 3},   // same primary language: Swiss German, German 2, German 1
      {"de-AT", 2, 0},   //
      {"xx-YY", 0, 4},   // unknown language: all voices, last enumerated first
      {"xx-YY", 4, 0},   //
      {"fr", 0, 4},      // "fr" is a language of French
      {"en-GB", -5, 1},  // below the list: clamped to the first
      {"en-US", 2147483646, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TtsManager::chooseVoice(madeUpVoices(), c.language, c.index), c.chosen)
        << c.language << " " << c.index;
  EXPECT_EQ(TtsManager::chooseVoice({}, "en-US", 0), -1);
}

TEST(TtsVoiceTest, InstalledVoicesForTheTagsOfThePage) {
  platform::SpeechSynthesizer synthesizer;
  ASSERT_TRUE(synthesizer.initialized());
  const std::vector<platform::SpeechVoice> voices = synthesizer.voices();
  auto voiceFor = [&voices](const std::string& tag) -> std::string {
    std::string language;
    int32_t index = 0;
    TtsManager::parseLanguage(tag, language, index);
    const int chosen = TtsManager::chooseVoice(voices, language, index);
    return chosen < 0 ? "none" : voices[static_cast<size_t>(chosen)].identifier;
  };
  auto speaks = [&voices, &voiceFor](const std::string& tag, const std::string& prefix) {
    const std::string identifier = voiceFor(tag);
    for (const platform::SpeechVoice& voice : voices) {
      if (voice.identifier != identifier)
        continue;
      for (const std::string& language : voice.languages) {
        if (language.rfind(prefix, 0) == 0)
          return true;
      }
    }
    return false;
  };
  // One voice speaks en-us exactly: Voice2 clamps to it.
  EXPECT_EQ(voiceFor("en-US"), "gmw/en-US");
  EXPECT_EQ(voiceFor("en-US-x-Voice2"), "gmw/en-US");
  EXPECT_EQ(voiceFor("en-US-x-Voice12345678901234567890"), "gmw/en-US");
  EXPECT_EQ(voiceFor("es-419"), "roa/es-419");
  // The lower-case suffix stays part of the language: an English voice by its primary
  // language.
  EXPECT_TRUE(speaks("en-US-x-voice2", "en"));
  EXPECT_TRUE(speaks("de-AT", "de"));
  // No voice speaks "xx": the last voice of the list.
  EXPECT_EQ(voiceFor("xx-YY"), voices.back().identifier);
}

// The queue against a private sound server, on this thread as the UI thread.
class TtsQueueTest : public ::testing::Test {
 protected:
  struct Report {
    int32_t id;
    bool interrupted;
    std::string error;
    int32_t tag;
    std::chrono::steady_clock::time_point at;
  };

  static void SetUpTestSuite() { server_ = new PulseServerFixture; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->started());
    setenv("PULSE_SERVER", server_->server().c_str(), 1);
    manager().setFinishedCallback([this](int32_t id, bool interrupted, int32_t tag) {
      reports_.push_back({id, interrupted, "", tag, std::chrono::steady_clock::now()});
    });
    manager().setErrorCallback([this](int32_t id, const std::string& error, int32_t tag) {
      reports_.push_back({id, false, error, tag, std::chrono::steady_clock::now()});
    });
  }
  void TearDown() override {
    // Leaves the queue idle for the next case.
    manager().flush();
    runUntil([] { return false; }, 0.5);
    manager().setFinishedCallback(nullptr);
    manager().setErrorCallback(nullptr);
  }

  static TtsManager& manager() { return TtsManager::instance(); }

  bool waitForReports(size_t count, double seconds = 30) {
    return runUntil([this, count] { return reports_.size() >= count; }, seconds);
  }
  std::vector<int16_t> recordedAtLeast(const SoundRecorder& recorder, size_t count) {
    std::vector<int16_t> samples = recorder.samples();
    runUntil(
        [&] {
          samples = recorder.samples();
          return samples.size() >= count;
        },
        20);
    return samples;
  }

  BoundThread ui_{TID_UI};
  std::vector<Report> reports_;
  static PulseServerFixture* server_;
};

PulseServerFixture* TtsQueueTest::server_ = nullptr;

TEST_F(TtsQueueTest, SpeechIsPlayedAndThenReportedFinished) {
  ASSERT_TRUE(manager().initialized());
  SoundRecorder recorder(*server_);
  const size_t before = recordedAtLeast(recorder, 2205).size();
  manager().speak("Hello from the speech queue.", TtsOptions{}, 7, 99);
  ASSERT_TRUE(waitForReports(1));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].id, 7);
  EXPECT_FALSE(reports_[0].interrupted);
  EXPECT_EQ(reports_[0].error, "");
  EXPECT_EQ(reports_[0].tag, 99);
  // The sound was on the sink before the report.
  EXPECT_GT(SoundRecorder::loudSamples(recorder.samples(), before), 2205u);
}

TEST_F(TtsQueueTest, AHigherRateSpeaksShorter) {
  // The sound on the sink, not the time to the report: that also holds the stream's start
  // and end, which grow with the machine's load and are the same at every rate.
  auto spoken = [this](float rate) {
    reports_.clear();
    SoundRecorder recorder(*server_);
    const size_t before = recordedAtLeast(recorder, 2205).size();
    TtsOptions options;
    options.rate = rate;
    manager().speak("One two three four five six seven eight nine ten.", options, 1);
    EXPECT_TRUE(waitForReports(1));
    // The report follows the played end; a fifth of a second more reaches the recording.
    const size_t end = recorder.samples().size();
    return SoundRecorder::loudSamples(recordedAtLeast(recorder, end + 4410), before);
  };
  const size_t slow = spoken(0.5f);
  const size_t fast = spoken(3.0f);
  EXPECT_GT(fast, SoundRecorder::kRate / 10);
  EXPECT_GT(slow, fast * 2) << slow << " loud samples against " << fast;
}

TEST_F(TtsQueueTest, StopEndsTheSpeechAsInterruptedAndTheQueueGoesOn) {
  SoundRecorder recorder(*server_);
  recordedAtLeast(recorder, 2205);
  manager().speak(
      "This is a long sentence that would take several seconds to say in full, "
      "so it is stopped well before its end.",
      TtsOptions{}, 1);
  manager().silence(200, 2);
  runUntil([&] { return SoundRecorder::loudSamples(recorder.samples(), 0) > 2205; }, 20);
  const auto stopped = std::chrono::steady_clock::now();
  manager().stop();
  ASSERT_TRUE(waitForReports(2));
  EXPECT_EQ(reports_[0].id, 1);
  EXPECT_TRUE(reports_[0].interrupted);
  // Well before the sentence would have ended (several seconds), with room for a loaded
  // machine; the worker sees the stop within one 20 ms piece.
  EXPECT_LT(reports_[0].at - stopped, 1500ms);
  EXPECT_EQ(reports_[1].id, 2);
  EXPECT_FALSE(reports_[1].interrupted);
  // Quiet after the stop.
  runUntil([] { return false; }, 0.3);
  const size_t from = recorder.samples().size();
  const std::vector<int16_t> later = recordedAtLeast(recorder, from + 22050 / 2);
  EXPECT_EQ(SoundRecorder::loudSamples(later, from), 0u);
  // stop when idle does nothing.
  manager().stop();
  runUntil([] { return false; }, 0.2);
  EXPECT_EQ(reports_.size(), 2u);
}

TEST_F(TtsQueueTest, PausesEndAfterTheirTimeOrAtStop) {
  const auto start = std::chrono::steady_clock::now();
  manager().silence(600, 1);
  manager().silence(5000, 2);
  manager().silence(0, 3);
  ASSERT_TRUE(waitForReports(1));
  EXPECT_GE(reports_[0].at - start, 590ms);
  EXPECT_FALSE(reports_[0].interrupted);
  manager().stop();
  ASSERT_TRUE(waitForReports(3));
  EXPECT_EQ(reports_[1].id, 2);
  EXPECT_TRUE(reports_[1].interrupted);
  EXPECT_LT(reports_[1].at - start, 2000ms);
  // A pause of 0 ms is empty speech.
  EXPECT_EQ(reports_[2].id, 3);
  EXPECT_FALSE(reports_[2].interrupted);
  EXPECT_EQ(reports_[2].error, "");
}

TEST_F(TtsQueueTest, FlushReportsEveryItemInterrupted) {
  manager().speak("A sentence that is still being spoken when the queue is flushed.", TtsOptions{},
                  1);
  manager().speak("second", TtsOptions{}, 2);
  manager().silence(100, 3);
  manager().speak("fourth", TtsOptions{}, 4);
  runUntil([] { return false; }, 0.4);
  manager().flush();
  ASSERT_TRUE(waitForReports(4));
  std::vector<int32_t> ids;
  for (const Report& report : reports_) {
    ids.push_back(report.id);
    EXPECT_TRUE(report.interrupted) << report.id;
  }
  // The queued items in their order; the current speech's report follows its poll,
  // usually after them.
  std::vector<int32_t> queued;
  for (int32_t id : ids) {
    if (id != 1)
      queued.push_back(id);
  }
  EXPECT_EQ(queued, (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 1), 1);
  runUntil([] { return false; }, 0.5);
  EXPECT_EQ(reports_.size(), 4u);
}

TEST_F(TtsQueueTest, NoSoundServerIsASynthesisFailureAndTheQueueGoesOn) {
  setenv("PULSE_SERVER", PulseServerFixture::noServer().c_str(), 1);
  manager().speak("nobody hears this", TtsOptions{}, 1, 5);
  manager().silence(50, 2);
  ASSERT_TRUE(waitForReports(2));
  EXPECT_EQ(reports_[0].id, 1);
  EXPECT_EQ(reports_[0].error, "Speech synthesis failed");
  EXPECT_EQ(reports_[0].tag, 5);
  EXPECT_EQ(reports_[1].id, 2);
  EXPECT_EQ(reports_[1].error, "");
  // Without an error callback the failure is a finish, interrupted.
  manager().setErrorCallback(nullptr);
  manager().speak("nobody hears this either", TtsOptions{}, 3);
  ASSERT_TRUE(waitForReports(3));
  EXPECT_EQ(reports_[2].id, 3);
  EXPECT_TRUE(reports_[2].interrupted);
}

// Sound goes to the server as it is made, so a missing server shows with the first
// samples, not after the whole text (a megabyte of text is hours of speech).
TEST_F(TtsQueueTest, NoSoundServerFailsALongTextAtOnce) {
  setenv("PULSE_SERVER", PulseServerFixture::noServer().c_str(), 1);
  std::string text;
  while (text.size() < (1u << 20))
    text += "Words for a long time to come. ";
  const auto start = std::chrono::steady_clock::now();
  manager().speak(text, TtsOptions{}, 8, 0);
  ASSERT_TRUE(waitForReports(1, 60));
  EXPECT_EQ(reports_[0].id, 8);
  EXPECT_EQ(reports_[0].error, "Speech synthesis failed");
  EXPECT_LT(reports_[0].at - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace velkor::test
