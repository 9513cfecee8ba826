// The percentage is the sink's linear volume scalar (channel average over the normal
// level), not its decibel level.
#include "player/services/volume_adjuster.h"

#include <cmath>
#include <string>

#include "common/logger.h"
#include "platform/sink_volume.h"

VolumeAdjuster& VolumeAdjuster::instance() {
  // Never destroyed: the sound server connection lives as long as the process.
  static VolumeAdjuster* adjuster = new VolumeAdjuster();
  return *adjuster;
}

VolumeAdjuster::VolumeAdjuster() {
  auto sink = std::make_unique<platform::SinkVolume>();
  std::string error;
  switch (sink->open("Velkor Signage Player", error)) {
    case platform::SinkVolume::OpenError::kNone:
      sink_ = std::move(sink);
      break;
    case platform::SinkVolume::OpenError::kNoServer:
      LOG(WARNING) << "[VolumeAdjuster] error on CoCreateInstance" << error;
      break;
    case platform::SinkVolume::OpenError::kNoDefaultSink:
      LOG(WARNING) << "[VolumeAdjuster] error on GetDefaultAudioEndpoint" << error;
      break;
  }
}

VolumeAdjuster::~VolumeAdjuster() = default;

uint32_t VolumeAdjuster::getVolume() {
  LOG(INFO) << "[VolumeManager] getVolume";
  if (!sink_) {
    LOG(WARNING) << "[VolumeManager] endpointVolume is null";
    return 100;
  }
  float scalar = 0;
  std::string error;
  if (!sink_->get(scalar, error)) {
    LOG(WARNING) << "[VolumeAdjuster] error on GettMasterVolumeLevelScalar" << error;
    return 100;
  }
  // Halves round away from zero: 0.125 reads as 13.
  return static_cast<uint32_t>(std::lround(scalar * 100.0f));
}

void VolumeAdjuster::setVolume(uint32_t volume) {
  LOG(INFO) << "[VolumeManager] setVolume" << volume;
  if (!sink_) {
    LOG(WARNING) << "[VolumeManager] endpointVolume is null";
    return;
  }
  std::string error;
  if (!sink_->set(static_cast<float>(volume) / 100.0f, error))
    LOG(WARNING) << "[VolumeAdjuster] error on SetMasterVolumeLevelScalar" << error;
}
