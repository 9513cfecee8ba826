// Plays 16-bit mono samples on the default sink of the sound server (PulseAudio, or
// PipeWire's PulseAudio service), found as libpulse finds it (PULSE_SERVER, the user's
// runtime folder; a server is never started). A SoundStream is one connection and one
// playback stream, fed piece by piece as the samples are made; playSamples plays a whole
// buffer through one.
// Thread-safety: both block their caller while the server takes the sound; run them on a
// worker thread. One SoundStream belongs to one thread at a time; streams and calls on
// different threads are independent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class SoundStream {
 public:
  SoundStream();
  // Disconnects; sound not yet played is dropped.
  ~SoundStream();
  SoundStream(const SoundStream&) = delete;
  SoundStream& operator=(const SoundStream&) = delete;

  // Connects and opens a playback stream of `sampleRate` samples per second named
  // `name`. Returns "" when it is ready, else the sound server's reason. Call once.
  std::string open(int sampleRate, const std::string& name);
  // Hands `count` samples to the server, blocking while its small buffer is full, so
  // that the caller goes at the pace of the playback. Returns "" (also when `cancel`
  // came first: what is still buffered is then dropped), else the server's reason.
  std::string write(const int16_t* samples, size_t count, const std::atomic<bool>& cancel);
  // Waits until the server has played everything written (or drops it once `cancel`
  // holds). "" or the server's reason.
  std::string finish(const std::atomic<bool>& cancel);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Plays `samples` at `sampleRate` samples per second under the stream name `name` and
// returns once the server has played them, or soon after `cancel` holds (what is still
// buffered is then dropped). Returns "" on success (also when cancelled), else the
// sound server's reason.
std::string playSamples(const std::vector<int16_t>& samples,
                        int sampleRate,
                        const std::string& name,
                        const std::atomic<bool>& cancel);

}  // namespace platform
