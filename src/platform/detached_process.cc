// A detached start: a new session, standard input from /dev/null.
#include "platform/detached_process.h"

#include "platform/process_spawn.h"

namespace platform {

pid_t spawnDetached(const std::vector<std::string>& argv, int& error) {
  SpawnOptions options;
  options.streams[0] = kSpawnNull;
  options.group = SpawnOptions::Group::kNewSession;
  pid_t pid = 0;
  error = spawnProcess(argv, options, pid);
  return error == 0 ? pid : 0;
}

}  // namespace platform
