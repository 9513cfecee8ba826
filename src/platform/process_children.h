// The child processes of a process that run a given executable, found through /proc:
// the parent from /proc/PID/stat, the executable from /proc/PID/exe; signals to them, and
// a descriptor that tells when one has ended (a pidfd). Stateless; any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Process ids of the children of `parent` whose executable's file name is `fileName`,
// in ascending order.
std::vector<pid_t> childrenRunning(pid_t parent, const std::string& fileName);

// Sends `signal` to `pid`; 0, or the errno of the failure.
int signalProcess(pid_t pid, int signal);

// A descriptor (close-on-exec) that becomes readable once process `pid` has ended, also
// when another process reaps it; -1 when there is no such process or the kernel gives
// none. The caller closes it.
int processExitDescriptor(pid_t pid);

}  // namespace platform
