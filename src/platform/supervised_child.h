// A child process started from an argument vector and waited for by its starter: the
// monitor's way of running the player. Standard streams are inherited, every other
// descriptor is closed in the child.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Starts argv[0] with `argv` in `workingFolder`, in the caller's environment. Returns
// the process id, or 0 with `error` set to the errno of the failure.
pid_t spawnChild(const std::vector<std::string>& argv,
                 const std::filesystem::path& workingFolder,
                 int& error);

// How a child ended.
struct ChildExit {
  bool known = false;  // false when waiting failed
  bool signaled = false;
  int code = 0;  // exit status, or the signal number when signaled
};

// Blocks until the child `pid` has ended and reaps it. Any thread.
ChildExit waitChild(pid_t pid);

}  // namespace platform
