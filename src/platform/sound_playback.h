// Plays 16-bit mono samples on the default sink of the sound server (PulseAudio, or
// PipeWire's PulseAudio service), found as libpulse finds it (PULSE_SERVER, the user's
// runtime folder; a server is never started). One call is one connection and stream,
// opened and closed by that call.
// Thread-safety: blocks its caller until the sound is played; run it on a worker thread.
// Calls on different threads are independent.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Plays `samples` at `sampleRate` samples per second under the stream name `name` and
// returns once the server has played them, or soon after `cancel` holds (what is still
// buffered is then dropped). Returns "" on success (also when cancelled), else the
// sound server's reason.
std::string playSamples(const std::vector<int16_t>& samples,
                        int sampleRate,
                        const std::string& name,
                        const std::atomic<bool>& cancel);

}  // namespace platform
