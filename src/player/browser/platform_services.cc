// The GPU detector probes the adapters in its constructor; building the instance is all
// that starting it takes. Sleep prevention comes first, as in every process type.
#include "player/browser/platform_services.h"

#include "player/browser/mouse_manager.h"
#include "player/services/gpu_detector.h"
#include "player/services/platform_power.h"

void initPlatformServices(ProcessType type) {
  Platform::enableSleepPrevention(type);
  if (type == ProcessType::Browser)
    MouseManager::instance().init();
  GpuDetector::instance();
}

void shutdownPlatformServices(ProcessType type) {
  Platform::releaseSleepPrevention(type);
  if (type == ProcessType::Browser)
    MouseManager::instance().shutdown();
}
