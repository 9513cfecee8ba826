// Starting a program that outlives its starter: a new session, standard input from
// /dev/null, no inherited descriptors beyond the standard streams, never waited for.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Starts argv[0] with `argv` in the caller's folder and environment. Returns the process
// id, or 0 with `error` set to the errno of the failure. The caller must not wait for it
// (a long-running caller ignores SIGCHLD so that it is reaped).
pid_t spawnDetached(const std::vector<std::string>& argv, int& error);

}  // namespace platform
