// One playback stream on a connection of its own (PulseConnection: never starts a
// server), fed in short pieces as the server asks for data, with a small server-side
// buffer so that a cancel is seen within one piece and little sound is left to drop.
#include "platform/sound_playback.h"

#include <pulse/error.h>
#include <pulse/stream.h>

#include <algorithm>
#include <memory>

#include "platform/pulse_connection.h"

namespace platform {
namespace {

constexpr size_t kPieceMs = 20;
constexpr uint32_t kBufferMs = 100;

void wake(pa_stream*, void* connection) {
  static_cast<PulseConnection*>(connection)->signal();
}

void wakeForData(pa_stream*, size_t, void* connection) {
  static_cast<PulseConnection*>(connection)->signal();
}

void wakeWithResult(pa_stream*, int, void* connection) {
  static_cast<PulseConnection*>(connection)->signal();
}

// Disconnects and releases the stream; destroyed while the loop's lock is held.
struct StreamCloser {
  void operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};

}  // namespace

struct SoundStream::State {
  PulseConnection connection;
  std::unique_ptr<pa_stream, StreamCloser> stream;
  size_t piece = 0;  // bytes written at most at a time
};

SoundStream::SoundStream() = default;

SoundStream::~SoundStream() {
  if (state_ && state_->stream) {
    PulseConnection::Lock lock(state_->connection);
    state_->stream.reset();
  }
}

std::string SoundStream::open(int sampleRate, const std::string& name) {
  if (sampleRate <= 0)
    return "no sample rate";
  state_ = std::make_unique<State>();
  PulseConnection& connection = state_->connection;
  std::string error;
  if (!connection.connect("Velkor Signage", error))
    return "connect: " + error;
  PulseConnection::Lock lock(connection);
  pa_sample_spec sampleSpec{};
  sampleSpec.format = PA_SAMPLE_S16LE;
  sampleSpec.rate = static_cast<uint32_t>(sampleRate);
  sampleSpec.channels = 1;
  state_->stream.reset(pa_stream_new(connection.context(), name.c_str(), &sampleSpec, nullptr));
  pa_stream* stream = state_->stream.get();
  if (!stream)
    return "stream: " + connection.lastError();
  pa_stream_set_state_callback(stream, wake, &connection);
  pa_stream_set_write_callback(stream, wakeForData, &connection);
  const size_t bytesPerMs = static_cast<size_t>(sampleRate) * sizeof(int16_t) / 1000;
  state_->piece = std::max<size_t>(bytesPerMs * kPieceMs, 2);
  pa_buffer_attr buffer{};
  buffer.maxlength = static_cast<uint32_t>(-1);
  buffer.tlength = static_cast<uint32_t>(bytesPerMs * kBufferMs);
  buffer.prebuf = static_cast<uint32_t>(-1);
  buffer.minreq = static_cast<uint32_t>(-1);
  buffer.fragsize = static_cast<uint32_t>(-1);
  if (pa_stream_connect_playback(stream, nullptr, &buffer, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
    return "playback: " + connection.lastError();
  auto streamGood = [stream] { return PA_STREAM_IS_GOOD(pa_stream_get_state(stream)); };
  if (!connection.waitFor(
          [&] { return pa_stream_get_state(stream) == PA_STREAM_READY || !streamGood(); }) ||
      !streamGood())
    return "playback: " + connection.lastError();
  return "";
}

std::string SoundStream::write(const int16_t* samples,
                               size_t count,
                               const std::atomic<bool>& cancel) {
  if (!state_ || !state_->stream)
    return "not open";
  PulseConnection& connection = state_->connection;
  PulseConnection::Lock lock(connection);
  pa_stream* stream = state_->stream.get();
  const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
  const size_t total = count * sizeof(int16_t);
  for (size_t offset = 0; offset < total;) {
    if (cancel.load())
      return "";
    const size_t writable = pa_stream_writable_size(stream);
    if (writable == static_cast<size_t>(-1) || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) ||
        !connection.ready())
      return "write: " + connection.lastError();
    if (writable == 0) {
      // The write callback wakes this wait once the server wants more.
      pa_threaded_mainloop_wait(connection.mainloop());
      continue;
    }
    const size_t piece = std::min({writable, total - offset, state_->piece}) & ~size_t{1};
    if (pa_stream_write(stream, bytes + offset, piece, nullptr, 0, PA_SEEK_RELATIVE) < 0)
      return "write: " + connection.lastError();
    offset += piece;
  }
  return "";
}

std::string SoundStream::finish(const std::atomic<bool>& cancel) {
  if (!state_ || !state_->stream)
    return "not open";
  PulseConnection& connection = state_->connection;
  PulseConnection::Lock lock(connection);
  std::string error;
  if (cancel.load()) {
    connection.await(pa_stream_flush(state_->stream.get(), wakeWithResult, &connection), error);
    return "";
  }
  if (!connection.await(pa_stream_drain(state_->stream.get(), wakeWithResult, &connection), error))
    return "drain: " + error;
  return "";
}

std::string playSamples(const std::vector<int16_t>& samples,
                        int sampleRate,
                        const std::string& name,
                        const std::atomic<bool>& cancel) {
  SoundStream stream;
  std::string error = stream.open(sampleRate, name);
  if (error.empty())
    error = stream.write(samples.data(), samples.size(), cancel);
  if (error.empty())
    error = stream.finish(cancel);
  return error;
}

}  // namespace platform
