// The GPU detector probes the adapters in its constructor; building the instance is all
// that starting it takes.
#include "player/browser/platform_services.h"

#include "player/browser/mouse_manager.h"
#include "player/services/gpu_detector.h"

void initPlatformServices(ProcessType type) {
  if (type == ProcessType::Browser)
    MouseManager::instance().init();
  GpuDetector::instance();
}

void shutdownPlatformServices(ProcessType type) {
  if (type == ProcessType::Browser)
    MouseManager::instance().shutdown();
}
