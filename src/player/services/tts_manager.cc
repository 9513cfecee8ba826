// The speech queue: items, reports and pauses on the UI thread; voice choice, synthesis
// and playback of one item at a time on the worker.
#include "player/services/tts_manager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "common/logger.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"
#include "platform/signal_stack.h"
#include "platform/sound_playback.h"

namespace {

constexpr int64_t kPollMs = 50;
constexpr char kStreamName[] = "Speech";

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The part of a tag before its first '-' or '_', in lower case.
std::string primaryOf(const std::string& tag) {
  return lowerAscii(tag.substr(0, tag.find_first_of("-_")));
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items)
    out += (out.empty() ? "" : ",") + item;
  return out;
}

}  // namespace

TtsManager& TtsManager::instance() {
  static TtsManager manager;
  return manager;
}

TtsManager::TtsManager() {
  LOG(INFO) << "[TtsManager] ctor";
  LOG(INFO) << "[TtsManager] initSapi";
  initSapi();
}

TtsManager::~TtsManager() {
  LOG(INFO) << "[TtsManager] dtor";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishedCallback_ = nullptr;
    errorCallback_ = nullptr;
    queue_.clear();
  }
  LOG(INFO) << "[TtsManager] shutdownSapi";
  shutdownSapi();
}

void TtsManager::initSapi() {
  // espeak-ng is set up here, on the constructing thread, before the worker exists; from
  // then on only the worker touches it.
  synthesizer_ = std::make_unique<platform::SpeechSynthesizer>();
  if (!synthesizer_->initialized()) {
    LOG(WARNING) << "[TtsManager] Failed to create SpVoice instance: "
                 << synthesizer_->sampleRate();
    synthesizer_.reset();
    return;
  }
  worker_ = platform::startThread(&TtsManager::workerLoop, this);
  initialized_ = true;
  LOG(INFO) << "[TtsManager] SAPI initialized successfully";
}

void TtsManager::shutdownSapi() {
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(workMutex_);
      quit_ = true;
      for (Job& job : jobs_)
        job.cancel->store(true);
    }
    if (currentCancel_)
      currentCancel_->store(true);
    workReady_.notify_all();
    worker_.join();
  }
  synthesizer_.reset();
  initialized_ = false;
}

void TtsManager::setFinishedCallback(TtsFinishedCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  finishedCallback_ = std::move(callback);
}

void TtsManager::setErrorCallback(TtsErrorCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  errorCallback_ = std::move(callback);
}

void TtsManager::speak(const std::string& text,
                       const TtsOptions& options,
                       int32_t id,
                       int32_t contextTag) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[TtsManager] speak id=" << id << " text=" << text;
  Utterance utterance;
  utterance.id = id;
  utterance.text = text;
  utterance.language = language_;
  utterance.voiceIndex = voiceIndex_;
  utterance.pitch = pitch_;
  utterance.rate = rate_;
  utterance.contextTag = contextTag;
  if (!options.language.empty())
    parseLanguage(options.language, utterance.language, utterance.voiceIndex);
  // Exactly 1.0 counts as not given; NaN differs from everything and is taken.
  if (!(options.pitch == 1.0f))
    utterance.pitch = options.pitch;
  if (!(options.rate == 1.0f))
    utterance.rate = options.rate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(utterance));
  }
  processNext();
}

void TtsManager::silence(int32_t millis, int32_t id, int32_t contextTag) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[TtsManager] silence millis=" << millis << " id=" << id;
  Utterance utterance;
  utterance.id = id;
  utterance.language = language_;
  utterance.silenceMillis = millis;
  utterance.contextTag = contextTag;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(utterance));
  }
  processNext();
}

void TtsManager::processNext() {
  CEF_REQUIRE_UI_THREAD();
  Utterance next;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_ || queue_.empty())
      return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    if (current_.silenceMillis > 0) {
      const int32_t id = current_.id;
      if (!CefPostDelayedTask(
              TID_UI, [this, id] { onSilenceComplete(id); }, current_.silenceMillis))
        LOG(ERROR) << "[TtsManager] failed to post silence completion to UI thread";
      return;
    }
    next = current_;
  }
  speakUtterance(next);
  pollSpeechStatus();
}

void TtsManager::speakUtterance(const Utterance& utterance) {
  if (!initialized_) {
    LOG(WARNING) << "[TtsManager] SAPI not initialized";
    onUtteranceError("TTS not initialized");
    return;
  }
  const int rateLevel = level(utterance.rate);
  const int pitchLevel = level(utterance.pitch);
  Job job;
  job.text = utterance.text;
  job.language = utterance.language;
  job.voiceIndex = utterance.voiceIndex;
  job.wordsPerMinute = wordsPerMinute(rateLevel);
  job.pitch = pitchOf(pitchLevel);
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  LOG(INFO) << "[TtsManager] Speaking with rate=" << rateLevel << " pitch=" << pitchLevel
            << " locale=" << utterance.language;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job.serial = nextJob_++;
    currentJob_ = job.serial;
    currentCancel_ = job.cancel;
  }
  {
    std::lock_guard<std::mutex> lock(workMutex_);
    jobs_.push_back(std::move(job));
  }
  workReady_.notify_one();
}

void TtsManager::pollSpeechStatus() {
  CEF_REQUIRE_UI_THREAD();
  uint64_t job = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_ || !busy_ || current_.silenceMillis > 0)
      return;
    job = currentJob_;
  }
  bool done = false;
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(workMutex_);
    done = finishedJob_ >= job;
    if (finishedJob_ == job)
      failure = finishedFailure_;
  }
  if (!done) {
    if (!CefPostDelayedTask(
            TID_UI, [this] { pollSpeechStatus(); }, kPollMs))
      LOG(ERROR) << "[TtsManager] failed to reschedule speech-status poll on UI thread";
    return;
  }
  if (!failure.empty()) {
    LOG(WARNING) << "[TtsManager] Speak failed: " << failure;
    onUtteranceError("Speech synthesis failed");
    return;
  }
  TtsFinishedCallback callback;
  int32_t id = 0, tag = 0;
  bool interrupted = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!busy_ || currentJob_ != job)
      return;
    interrupted = current_.interrupted;
    id = current_.id;
    tag = current_.contextTag;
    busy_ = false;
    currentCancel_ = nullptr;
    callback = finishedCallback_;
  }
  if (callback)
    callback(id, interrupted, tag);
  processNext();
}

void TtsManager::onSilenceComplete(int32_t id) {
  CEF_REQUIRE_UI_THREAD();
  TtsFinishedCallback callback;
  int32_t tag = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!busy_ || current_.id != id || current_.silenceMillis <= 0)
      return;
    busy_ = false;
    tag = current_.contextTag;
    callback = finishedCallback_;
  }
  if (callback)
    callback(id, false, tag);
  processNext();
}

void TtsManager::onUtteranceError(const std::string& error) {
  TtsErrorCallback errorCallback;
  TtsFinishedCallback finishedCallback;
  int32_t id = 0, tag = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!busy_)
      return;
    id = current_.id;
    tag = current_.contextTag;
    busy_ = false;
    currentCancel_ = nullptr;
    errorCallback = errorCallback_;
    finishedCallback = finishedCallback_;
  }
  LOG(WARNING) << "[TtsManager] Utterance error id=" << id << " error=" << error;
  if (errorCallback)
    errorCallback(id, error, tag);
  else if (finishedCallback)
    finishedCallback(id, true, tag);
  processNext();
}

void TtsManager::stop() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[TtsManager] stop";
  TtsFinishedCallback callback;
  int32_t id = 0, tag = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!busy_)
      return;
    if (current_.silenceMillis <= 0) {
      stopWindows();
      current_.interrupted = true;
      return;
    }
    busy_ = false;
    id = current_.id;
    tag = current_.contextTag;
    callback = finishedCallback_;
  }
  if (callback)
    callback(id, true, tag);
  processNext();
}

void TtsManager::flush() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[TtsManager] flush";
  TtsFinishedCallback pauseCallback;
  bool pauseEnded = false;
  int32_t pauseId = 0, pauseTag = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!queue_.empty()) {
      const Utterance item = std::move(queue_.front());
      queue_.pop_front();
      if (finishedCallback_) {
        TtsFinishedCallback copy = finishedCallback_;
        const int32_t id = item.id, tag = item.contextTag;
        if (!CefPostTask(TID_UI, [copy, id, tag] { copy(id, true, tag); }))
          LOG(ERROR) << "[TtsManager] failed to post finished callback to UI thread";
      }
    }
    if (busy_) {
      if (current_.silenceMillis <= 0) {
        stopWindows();
        current_.interrupted = true;
      } else {
        busy_ = false;
        pauseEnded = true;
        pauseId = current_.id;
        pauseTag = current_.contextTag;
        pauseCallback = finishedCallback_;
      }
    }
  }
  if (pauseEnded && pauseCallback)
    pauseCallback(pauseId, true, pauseTag);
}

void TtsManager::stopWindows() {
  if (!currentCancel_) {
    LOG(WARNING) << "[TtsManager] stopWindows called but voice_ is null";
    return;
  }
  currentCancel_->store(true);
}

void TtsManager::setLanguage(const std::string& tag) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[TtsManager] setLanguage " << tag;
  parseLanguage(tag, language_, voiceIndex_);
}

void TtsManager::setRate(float rate) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[TtsManager] setRate " << static_cast<double>(rate);
  rate_ = rate;
}

void TtsManager::setPitch(float pitch) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[TtsManager] setPitch " << static_cast<double>(pitch);
  pitch_ = pitch;
}

int TtsManager::level(float factor) {
  // NaN passes both clamps of the factor and gives the lowest level.
  if (factor > 4.0f)
    factor = 4.0f;
  if (factor < 0.25f)
    factor = 0.25f;
  const float scaled = std::log2(factor) * 0.5f * 10.0f;
  if (std::isnan(scaled))
    return -10;
  return std::clamp(static_cast<int>(std::trunc(scaled)), -10, 10);
}

int TtsManager::wordsPerMinute(int level) {
  const double wpm = 175.0 * std::pow(3.0, static_cast<double>(level) / 10.0);
  return std::clamp(static_cast<int>(std::lround(wpm)), platform::SpeechSynthesizer::minimumRate(),
                    platform::SpeechSynthesizer::maximumRate());
}

int TtsManager::pitchOf(int level) {
  return std::clamp(50 + 5 * level, 0, 100);
}

bool TtsManager::parseLanguage(const std::string& tag, std::string& language, int32_t& index) {
  // Letters, '_' and '-', optionally followed by "-x-Voice" and digits; read in one pass
  // (a recursive regex overflows the stack on a long tag from the page).
  auto isTagChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  };
  constexpr std::string_view kVoice = "-x-Voice";
  index = 0;
  size_t digitsAt = tag.size();
  while (digitsAt > 0 && tag[digitsAt - 1] >= '0' && tag[digitsAt - 1] <= '9')
    --digitsAt;
  std::string_view name(tag);
  std::string_view digits;
  if (digitsAt < tag.size() && digitsAt > kVoice.size() &&
      name.substr(digitsAt - kVoice.size(), kVoice.size()) == kVoice) {
    digits = name.substr(digitsAt);
    name = name.substr(0, digitsAt - kVoice.size());
  }
  if (name.empty() || !std::all_of(name.begin(), name.end(), isTagChar)) {
    language = tag;
    LOG(WARNING) << "[TtsManager] Cannot parse language: " << tag;
    return false;
  }
  language = std::string(name);
  if (!digits.empty()) {
    // A number beyond int32 saturates; the voice choice clamps it like any index.
    int64_t number = 0;
    for (char digit : digits) {
      number = number * 10 + (digit - '0');
      if (number > std::numeric_limits<int32_t>::max()) {
        number = std::numeric_limits<int32_t>::max();
        break;
      }
    }
    index = number > 0 ? static_cast<int32_t>(number - 1) : 0;
  }
  return true;
}

int TtsManager::chooseVoice(const std::vector<platform::SpeechVoice>& voices,
                            const std::string& language,
                            int32_t requestedIndex) {
  if (voices.empty()) {
    LOG(WARNING) << "[TtsManager] No voices available on this system";
    return -1;
  }
  LOG(INFO) << "[TtsManager] Found " << static_cast<unsigned long>(voices.size())
            << " voices on system";
  const std::string wanted = lowerAscii(language);
  const std::string primary = primaryOf(language);
  // A language no voice speaks, not even in another region, counts as unknown.
  bool known = false;
  for (const platform::SpeechVoice& voice : voices) {
    for (const std::string& spoken : voice.languages)
      known = known || primaryOf(spoken) == primary;
  }
  if (!known)
    LOG(WARNING) << "[TtsManager] Invalid locale name: " << language
                 << " - will use primary language matching only";
  LOG(INFO) << "[TtsManager] Looking for voices with locale: " << language
            << " (primary lang: " << primary << ")";
  std::deque<int> all, exact, primaries;
  for (size_t i = 0; i < voices.size(); ++i) {
    const platform::SpeechVoice& voice = voices[i];
    all.push_front(static_cast<int>(i));
    LOG(INFO) << "[TtsManager] Voice: " << voice.name << " languages: " << joined(voice.languages);
    bool isExact = false, isPrimary = false;
    for (const std::string& spoken : voice.languages) {
      isExact = isExact || lowerAscii(spoken) == wanted;
      isPrimary = isPrimary || primaryOf(spoken) == primary;
    }
    if (isExact)
      exact.push_front(static_cast<int>(i));
    else if (isPrimary && known)
      primaries.push_front(static_cast<int>(i));
  }
  const std::deque<int>* chosen = nullptr;
  if (!exact.empty()) {
    LOG(INFO) << "[TtsManager] Found " << static_cast<unsigned long>(exact.size())
              << " exact locale matches";
    chosen = &exact;
  } else if (primaries.empty()) {
    LOG(WARNING) << "[TtsManager] No matching voices for locale: " << language
                 << ", using all voices";
    chosen = &all;
  } else {
    LOG(INFO) << "[TtsManager] Found " << static_cast<unsigned long>(primaries.size())
              << " primary language matches";
    chosen = &primaries;
  }
  if (chosen->empty()) {
    LOG(WARNING) << "[TtsManager] No voices available after filtering";
    return -1;
  }
  const int32_t last = static_cast<int32_t>(chosen->size()) - 1;
  const int32_t used = std::clamp(requestedIndex, 0, last);
  if (used != requestedIndex)
    LOG(WARNING) << "[TtsManager] Requested voice index " << requestedIndex
                 << " out of range, using index " << used;
  const int voice = (*chosen)[static_cast<size_t>(used)];
  LOG(INFO) << "[TtsManager] Selected voice: " << voices[static_cast<size_t>(voice)].name
            << " (index " << used << " of " << static_cast<unsigned long>(chosen->size()) << ")";
  return voice;
}

bool TtsManager::setVoice(const std::string& language, int32_t index) {
  if (!synthesizer_) {
    LOG(WARNING) << "[TtsManager] setVoice called but voice_ is null";
    return false;
  }
  const std::vector<platform::SpeechVoice> voices = synthesizer_->voices();
  const int chosen = chooseVoice(voices, language, index);
  if (chosen < 0)
    return false;
  const platform::SpeechVoice& voice = voices[static_cast<size_t>(chosen)];
  if (!synthesizer_->select(voice.identifier)) {
    LOG(WARNING) << "[TtsManager] Failed to set voice at index " << index << ": "
                 << voice.identifier;
    return false;
  }
  return true;
}

void TtsManager::workerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(workMutex_);
      workReady_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
      if (quit_)
        return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    std::string failure = runJob(job);
    {
      std::lock_guard<std::mutex> lock(workMutex_);
      finishedJob_ = job.serial;
      finishedFailure_ = std::move(failure);
    }
  }
}

std::string TtsManager::runJob(const Job& job) {
  // When no voice can be set, the one set before stays.
  setVoice(job.language, job.voiceIndex);
  // The sound goes to the server as it is made, at the pace of the playback; the stream
  // opens with the first samples, so that a text without sound needs no server.
  platform::SoundStream stream;
  bool opened = false;
  std::string failure;
  const auto play = [&](const int16_t* samples, size_t count) {
    if (!opened) {
      opened = true;
      failure = stream.open(synthesizer_->sampleRate(), kStreamName);
    }
    if (failure.empty())
      failure = stream.write(samples, count, *job.cancel);
    return failure.empty();
  };
  const bool synthesized =
      synthesizer_->synthesize(job.text, job.wordsPerMinute, job.pitch, play, *job.cancel);
  if (!failure.empty())
    return failure;
  if (!synthesized)
    return "synthesis refused the text";
  if (!opened)
    return "";
  return stream.finish(*job.cancel);
}
