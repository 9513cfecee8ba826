// The master volume of the sound server's default output (sink) as a scalar from 0.0
// (silence) to 1.0 (the sink's normal, unamplified level). The sink is chosen once, by
// open(); a later change of the server's default is not followed.
// Not thread-safe: one thread uses an instance. Blocking (one server round trip per call).
#pragma once

#include <memory>
#include <string>

namespace platform {

class PulseConnection;

class SinkVolume {
 public:
  SinkVolume();
  ~SinkVolume();
  SinkVolume(const SinkVolume&) = delete;
  SinkVolume& operator=(const SinkVolume&) = delete;

  // What failed in open().
  enum class OpenError { kNone, kNoServer, kNoDefaultSink };

  // Connects as `clientName` and takes the server's default sink. kNoServer when no
  // server answers, kNoDefaultSink when it has no output; `error` says why.
  OpenError open(const std::string& clientName, std::string& error);

  // The sink's name as taken by open() ("" before).
  const std::string& sinkName() const { return sinkName_; }

  // The average of the sink's channel volumes divided by the normal volume.
  bool get(float& scalar, std::string& error);

  // Sets every channel to `scalar` × the normal volume. A scalar outside 0..1 is
  // refused (the server would amplify above 1) and changes nothing.
  bool set(float scalar, std::string& error);

 private:
  std::unique_ptr<PulseConnection> connection_;
  std::string sinkName_;
};

}  // namespace platform
