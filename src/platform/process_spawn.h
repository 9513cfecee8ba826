// The one way the programs start another program: posix_spawn, with default signal
// handling and an empty signal mask in the child and no descriptor inherited beyond the
// three standard streams. The starters (ChildProcess, spawnDetached, spawnChild) differ
// only in the options below.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Values of SpawnOptions::streams besides a descriptor of the caller.
inline constexpr int kSpawnInherit = -1;  // the caller's own stream
inline constexpr int kSpawnNull = -2;     // /dev/null

struct SpawnOptions {
  // Standard input, output and error of the child: kSpawnInherit, kSpawnNull, or a
  // descriptor of the caller that the child gets in the stream's place.
  int streams[3] = {kSpawnInherit, kSpawnInherit, kSpawnInherit};
  // The child's working folder; empty: the caller's.
  std::filesystem::path workingFolder;
  // The child's process group: the caller's, a new one that the child leads, or a new
  // session (and group) of its own.
  enum class Group { kCaller, kNewGroup, kNewSession };
  Group group = Group::kCaller;
  // Search argv[0] in PATH when it holds no "/".
  bool searchPath = false;
  // NAME=VALUE entries set in the child's environment over the caller's.
  std::vector<std::string> environment;
  // A descriptor of the caller that the child gets as descriptor 3; -1: none.
  int control = -1;
};

// Starts argv[0] with `argv` in the caller's environment (plus options.environment). Returns 0 with
// `pid` set, or the errno of the failure (EINVAL for an empty `argv`; an exec failure such as
// ENOENT included). Does not wait for the child. Any thread.
int spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t& pid);

}  // namespace platform
