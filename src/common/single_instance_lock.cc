// The process-wide lock object behind SingleInstanceLock.
#include "common/single_instance_lock.h"

#include <cstring>

#include "common/logger.h"
#include "platform/child_process.h"
#include "platform/named_lock.h"

namespace {

platform::NamedLock& processLock() {
  // The object is never deleted, so no static destructor can drop the lock early; it goes with
  // release() or with the process.
  static platform::NamedLock* lock = new platform::NamedLock;  // held until exit
  return *lock;
}

}  // namespace

bool SingleInstanceLock::lock(const std::string& baseName) {
  platform::NamedLock& lock = processLock();
  // The suffix is part of the name that competing processes must share: "player" locks
  // "player_mutex".
  switch (lock.acquire(baseName + "_mutex")) {
    case platform::NamedLock::Status::kAcquired:
      return true;
    case platform::NamedLock::Status::kAlreadyHeld:
      LOG(ERROR) << "[SingleInstanceLock] another instance is already running. Exiting now.";
      return false;
    case platform::NamedLock::Status::kFailed:
      LOG(WARNING) << "[SingleInstanceLock] cannot create the lock, running unguarded:"
                   << platform::errorText(lock.error());
      return true;
  }
  // Reached only for a status outside the three cases; the run then goes ahead.
  return true;
}

void SingleInstanceLock::release() {
  processLock().release();
}
