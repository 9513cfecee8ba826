// espeak-ng in synchronous mode: every sample goes through our callback into the
// caller's buffer; espeak-ng's own audio output is never used (with no sound device it
// reports success and plays nothing).
#include "platform/speech_synthesizer.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// Where one synthesis call's samples go; reached through the events' user data.
struct Collector {
  const SpeechSynthesizer::SampleSink* sink;
  const std::atomic<bool>* cancel;
};

int collect(short* wave, int count, espeak_EVENT* events) {
  // Every event of the list, its terminator included, carries the call's user data.
  Collector* collector = events ? static_cast<Collector*>(events[0].user_data) : nullptr;
  if (!collector)
    return 0;
  if (collector->cancel->load())
    return 1;
  if (wave && count > 0 && !(*collector->sink)(wave, static_cast<size_t>(count)))
    return 1;
  return 0;
}

}  // namespace

SpeechSynthesizer::SpeechSynthesizer() {
  static const int sampleRate = [] {
    const int rate =
        espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate > 0)
      espeak_SetSynthCallback(collect);
    return rate;
  }();
  sampleRate_ = sampleRate;
}

std::vector<SpeechVoice> SpeechSynthesizer::voices() {
  std::vector<SpeechVoice> found;
  if (sampleRate_ <= 0)
    return found;
  const espeak_VOICE** list = espeak_ListVoices(nullptr);
  for (size_t i = 0; list && list[i]; ++i) {
    SpeechVoice voice;
    voice.name = list[i]->name ? list[i]->name : "";
    voice.identifier = list[i]->identifier ? list[i]->identifier : "";
    // Pairs of a priority byte and a NUL-terminated language, ended by a zero priority.
    for (const char* entry = list[i]->languages; entry && *entry;) {
      const char* language = entry + 1;
      voice.languages.emplace_back(language);
      entry = language + std::strlen(language) + 1;
    }
    found.push_back(std::move(voice));
  }
  return found;
}

bool SpeechSynthesizer::select(const std::string& identifier) {
  if (sampleRate_ <= 0)
    return false;
  return espeak_SetVoiceByName(identifier.c_str()) == EE_OK;
}

bool SpeechSynthesizer::synthesize(const std::string& text,
                                   int wordsPerMinute,
                                   int pitch,
                                   std::vector<int16_t>& samples,
                                   const std::atomic<bool>& cancel) {
  const SampleSink keep = [&samples](const int16_t* piece, size_t count) {
    samples.insert(samples.end(), piece, piece + count);
    return true;
  };
  return synthesize(text, wordsPerMinute, pitch, keep, cancel);
}

bool SpeechSynthesizer::synthesize(const std::string& text,
                                   int wordsPerMinute,
                                   int pitch,
                                   const SampleSink& sink,
                                   const std::atomic<bool>& cancel) {
  if (sampleRate_ <= 0)
    return false;
  espeak_SetParameter(espeakRATE, std::clamp(wordsPerMinute, minimumRate(), maximumRate()), 0);
  espeak_SetParameter(espeakPITCH, std::clamp(pitch, 0, 100), 0);
  const char* start = text.c_str();
  Collector collector{&sink, &cancel};
  const espeak_ERROR result = espeak_Synth(start, std::strlen(start) + 1, 0, POS_CHARACTER, 0,
                                           espeakCHARS_UTF8, nullptr, &collector);
  return result == EE_OK;
}

int SpeechSynthesizer::minimumRate() {
  return espeakRATE_MINIMUM;
}

int SpeechSynthesizer::maximumRate() {
  return espeakRATE_MAXIMUM;
}

}  // namespace platform
