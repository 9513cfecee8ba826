// One blocking libpulse stream per call, written in short pieces so that a cancel is seen
// within about one piece, with a small server-side buffer so that little sound is left
// to drop.
#include "platform/sound_playback.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <memory>

namespace platform {
namespace {

constexpr int kPieceMs = 20;
constexpr int kBufferMs = 100;

struct SimpleCloser {
  void operator()(pa_simple* stream) const { pa_simple_free(stream); }
};

std::string reason(const char* step, int error) {
  return std::string(step) + ": " + pa_strerror(error);
}

}  // namespace

std::string playSamples(const std::vector<int16_t>& samples,
                        int sampleRate,
                        const std::string& name,
                        const std::atomic<bool>& cancel) {
  if (sampleRate <= 0)
    return "no sample rate";
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = static_cast<uint32_t>(sampleRate);
  spec.channels = 1;
  const uint32_t bytesPerMs = static_cast<uint32_t>(sampleRate) * 2 / 1000;
  pa_buffer_attr buffer{};
  buffer.maxlength = static_cast<uint32_t>(-1);
  buffer.tlength = bytesPerMs * kBufferMs;
  buffer.prebuf = static_cast<uint32_t>(-1);
  buffer.minreq = static_cast<uint32_t>(-1);
  buffer.fragsize = static_cast<uint32_t>(-1);
  int error = 0;
  std::unique_ptr<pa_simple, SimpleCloser> stream(
      pa_simple_new(nullptr, "Velkor Signage", PA_STREAM_PLAYBACK, nullptr, name.c_str(), &spec,
                    nullptr, &buffer, &error));
  if (!stream)
    return reason("connect", error);
  const size_t piece = static_cast<size_t>(sampleRate) * kPieceMs / 1000;
  for (size_t at = 0; at < samples.size(); at += piece) {
    if (cancel.load()) {
      pa_simple_flush(stream.get(), &error);
      return "";
    }
    const size_t count = std::min(piece, samples.size() - at);
    if (pa_simple_write(stream.get(), samples.data() + at, count * sizeof(int16_t), &error) < 0)
      return reason("write", error);
  }
  if (cancel.load()) {
    pa_simple_flush(stream.get(), &error);
    return "";
  }
  if (pa_simple_drain(stream.get(), &error) < 0)
    return reason("drain", error);
  return "";
}

}  // namespace platform
