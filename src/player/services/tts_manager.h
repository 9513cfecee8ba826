// TtsManager: the browser process's speech queue. Items (speech or a pause) run one at a
// time, first in, first out; each ends with one report through the finished or the error
// callback. Speech is synthesised and played on one worker thread of the manager's own
// (espeak-ng into memory, then the default sound sink); the UI thread polls its state
// every 50 ms and times the pauses with delayed tasks.
//
// Threads: every public operation, every posted task and every callback on TID_UI. The
// worker only runs voice choice, synthesis and playback and reports through its own
// state, read by the poll. mutex_ guards the callbacks, queue_, busy_ and current_.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/speech_synthesizer.h"

// (request id, interrupted, context tag of the request)
using TtsFinishedCallback = std::function<void(int32_t, bool, int32_t)>;
// (request id, error text, context tag of the request)
using TtsErrorCallback = std::function<void(int32_t, const std::string&, int32_t)>;

// Per-request overrides of the defaults; 1.0 means "not given".
struct TtsOptions {
  std::string language;
  float pitch = 1.0f;
  float rate = 1.0f;
};

// One queue item.
struct Utterance {
  int32_t id = 0;
  std::string text;
  std::string language;
  int32_t voiceIndex = 0;
  float pitch = 1.0f;
  float rate = 1.0f;
  int32_t silenceMillis = 0;  // > 0: a pause of that length; otherwise speech
  bool interrupted = false;
  int32_t contextTag = 0;  // the requesting page context, handed back with the report
};

class TtsManager {
 public:
  // The process-wide manager, built on the first call.
  static TtsManager& instance();

  // Replace the one finished / error callback.
  void setFinishedCallback(TtsFinishedCallback callback);
  void setErrorCallback(TtsErrorCallback callback);

  // Queues speech of `text` with the defaults overridden by `options`, and starts it
  // when idle.
  void speak(const std::string& text,
             const TtsOptions& options,
             int32_t id,
             int32_t contextTag = 0);
  // Queues a pause of `millis` ms (0 or less: empty speech), and starts it when idle.
  void silence(int32_t millis, int32_t id, int32_t contextTag = 0);
  // Ends the current item only; the queue stays.
  void stop();
  // Reports every queued item as interrupted, empties the queue, ends the current item.
  void flush();
  // Default language and voice index from a tag such as "en-US" or "de-DE-x-Voice2".
  void setLanguage(const std::string& tag);
  // Default rate and pitch factors (1.0 is normal), stored unchecked.
  void setRate(float rate);
  void setPitch(float pitch);

  // The level (-10 .. 10) of a rate or pitch factor.
  static int level(float factor);
  // Speaking rate in words per minute of a rate level, within the synthesizer's range.
  static int wordsPerMinute(int level);
  // The synthesizer's pitch (0 .. 100) of a pitch level.
  static int pitchOf(int level);
  // Language and 0-based voice index of a tag; false (language = tag, index 0) when the
  // tag is not of the form "<letters, '_', '-'>[-x-Voice<digits>]".
  static bool parseLanguage(const std::string& tag, std::string& language, int32_t& index);
  // The index into `voices` of the voice for `language` and the requested candidate
  // index: exact language matches, else same primary language, else all voices, each
  // list in reverse order; -1 when there is none. Logs the choice.
  static int chooseVoice(const std::vector<platform::SpeechVoice>& voices,
                         const std::string& language,
                         int32_t requestedIndex);

  // Whether the synthesizer was set up.
  bool initialized() const { return initialized_; }

 private:
  // One synthesis-and-playback run on the worker.
  struct Job {
    uint64_t serial = 0;
    std::string text;
    std::string language;
    int32_t voiceIndex = 0;
    int wordsPerMinute = 0;
    int pitch = 50;
    std::shared_ptr<std::atomic<bool>> cancel;
  };

  TtsManager();
  ~TtsManager();

  void initSapi();
  void shutdownSapi();
  void processNext();
  void speakUtterance(const Utterance& utterance);
  void pollSpeechStatus();
  void onSilenceComplete(int32_t id);
  void onUtteranceError(const std::string& error);
  // Worker thread: picks the voice for the item; false when none could be set.
  bool setVoice(const std::string& language, int32_t index);
  // Drops the speech in progress (its job ends soon, as done).
  void stopWindows();
  void reportFinished(const TtsFinishedCallback& callback,
                      int32_t id,
                      bool interrupted,
                      int32_t tag);

  // The worker thread's loop: runs jobs until shutdown.
  void workerLoop();
  // Worker thread: voice, synthesis, playback; "" or the failure.
  std::string runJob(const Job& job);

  TtsFinishedCallback finishedCallback_;
  TtsErrorCallback errorCallback_;
  std::deque<Utterance> queue_;
  std::mutex mutex_;
  std::string language_ = "en-US";
  int32_t voiceIndex_ = 0;
  float rate_ = 1.0f;
  float pitch_ = 1.0f;
  bool busy_ = false;
  Utterance current_;
  bool initialized_ = false;

  // The speech job of current_ (when it is speech).
  uint64_t currentJob_ = 0;
  std::shared_ptr<std::atomic<bool>> currentCancel_;
  uint64_t nextJob_ = 1;

  // Shared with the worker, under workMutex_.
  std::unique_ptr<platform::SpeechSynthesizer> synthesizer_;
  std::mutex workMutex_;
  std::condition_variable workReady_;
  std::deque<Job> jobs_;
  uint64_t finishedJob_ = 0;     // the last job the worker ended
  std::string finishedFailure_;  // its failure, "" when it ran
  bool quit_ = false;
  std::thread worker_;
};
