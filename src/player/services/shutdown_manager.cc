// A process may shut the machine down when logind lets it: no privilege has to be
// enabled first, so the token steps of other systems have nothing to do here and the
// one failure left is the request itself.
#include "player/services/shutdown_manager.h"

#include <cstdlib>

#include "common/logger.h"
#include "platform/logind_manager.h"

ShutdownResult ShutdownManager::initiateShutdown(bool reboot) {
  platform::LogindError error;
  if (!platform::logindShutdown(reboot, error)) {
    LOG(WARNING) << "[ShutdownManager] InitiateSystemShutdown failed"
                 << (error.name.empty() ? std::string("(no system bus)") : error.name)
                 << error.message;
    return {false, ShutdownError::kInitiateSystemShutdown};
  }
  return {true, ""};
}

namespace manager {

bool powerOff() {
  LOG(INFO) << "manager::powerOff";
  return ShutdownManager::initiateShutdown(false).ok;
}

bool reboot() {
  LOG(INFO) << "manager::reboot";
  return ShutdownManager::initiateShutdown(true).ok;
}

void crash() {
  LOG(WARNING) << "manager::crash";
  // A volatile null pointer, so that the compiler keeps the read.
  volatile int* volatile address = nullptr;
  [[maybe_unused]] int value = *address;
  std::abort();
}

}  // namespace manager
