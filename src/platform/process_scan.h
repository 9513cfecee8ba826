// The current user's running processes as /proc shows them: process id, the full path
// of the executable each one runs and its command line. Used to find every process started from one
// executable file. Stateless; callable from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct ScannedProcess {
  pid_t pid = 0;
  std::filesystem::path executable;    // target of /proc/PID/exe
  std::vector<std::string> arguments;  // /proc/PID/cmdline, the program first
};

// Every process of the calling user whose executable can be read, except the caller.
// Returns false (with `error` set to the errno) when /proc cannot be listed.
bool scanUserProcesses(std::vector<ScannedProcess>& out, int& error);

// Sends SIGKILL to `pid`. Returns 0, or the errno of the failure.
int killProcess(pid_t pid);

}  // namespace platform
