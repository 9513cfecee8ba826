// The espeak-ng speech synthesizer: synthesis of plain UTF-8 text into 16-bit mono
// samples, in memory or piece by piece as they are made, and the list of the installed voices.
// espeak-ng keeps one state per process: it is set up by the first SpeechSynthesizer and stays
// until the process ends (tearing it down and setting it up again is not reliable), and every
// object of the process shares it, with the current voice. Thread-safety: none. Use the objects of
// a process from one thread at a time (the owner hands one to a worker); nothing here plays sound.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// One installed voice.
struct SpeechVoice {
  std::string name;                    // "English (America)"
  std::string identifier;              // "gmw/en-US", unique, what select() takes
  std::vector<std::string> languages;  // "en-us", "en": best first
};

class SpeechSynthesizer {
 public:
  // Sets espeak-ng up for synchronous synthesis into memory, once per process; its data
  // folder is the one ESPEAK_DATA_PATH names, else the installed one. A failure (no or
  // broken data) is kept, never ends the process: sampleRate() is then 0 or less.
  SpeechSynthesizer();
  SpeechSynthesizer(const SpeechSynthesizer&) = delete;
  SpeechSynthesizer& operator=(const SpeechSynthesizer&) = delete;

  // What the set-up gave: the samples per second, or 0 or less when it failed.
  int sampleRate() const { return sampleRate_; }
  bool initialized() const { return sampleRate_ > 0; }

  // The installed voices, read afresh from the data folder, in espeak-ng's order.
  std::vector<SpeechVoice> voices();
  // Makes the voice of `identifier` the current one; false when it cannot be loaded.
  bool select(const std::string& identifier);

  // Synthesises `text` (UTF-8, spoken as plain text up to its first NUL: markup
  // characters are read out) at `wordsPerMinute` (clamped to the synthesizer's range) and
  // `pitch` (0 to 100) with the current voice, appending the samples to `samples`. Stops
  // early once `cancel` holds. False when the synthesizer is not set up or refused the
  // text.
  bool synthesize(const std::string& text,
                  int wordsPerMinute,
                  int pitch,
                  std::vector<int16_t>& samples,
                  const std::atomic<bool>& cancel);

  // Receives the samples of a synthesis as they are made, a short piece at a time
  // (about 60 ms of sound); returns false to stop the synthesis.
  using SampleSink = std::function<bool(const int16_t* samples, size_t count)>;
  // As above, handing each piece to `sink` instead of keeping it, so that memory stays
  // within one piece whatever the text's length. Also stops once `sink` returns false.
  bool synthesize(const std::string& text,
                  int wordsPerMinute,
                  int pitch,
                  const SampleSink& sink,
                  const std::atomic<bool>& cancel);

  // The synthesizer's rate range in words per minute.
  static int minimumRate();
  static int maximumRate();

 private:
  int sampleRate_ = 0;
};

}  // namespace platform
