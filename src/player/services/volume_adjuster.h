// The master volume of the default audio output for the page's audio functions, as a
// percentage 0 to 100 of the output's normal level. One process-wide instance, made on
// first use (renderer thread) and never destroyed; used only on that thread.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {
class SinkVolume;
}

class VolumeAdjuster {
 public:
  // The instance; the first call connects to the sound server and takes its default
  // output, once: a failure is logged and not retried.
  static VolumeAdjuster& instance();

  // The volume in percent, rounded; 100 when there is no output or the read fails.
  uint32_t getVolume();

  // Sets the volume to `volume` percent. Above 100 is refused (logged), as is any call
  // without an output; the volume then stays as it was.
  void setVolume(uint32_t volume);

 private:
  VolumeAdjuster();
  ~VolumeAdjuster();

  std::unique_ptr<platform::SinkVolume> sink_;  // null when no output was found
};
