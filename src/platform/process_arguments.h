// The words a process was started with, as /proc shows them: its cmdline file holds
// NUL-terminated words, the program first. Stateless; callable from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The words of process `pid` (/proc/PID/cmdline); empty when they cannot be read (the
// process has ended, or is a zombie).
std::vector<std::string> processArguments(pid_t pid);

// The words of the calling process (/proc/self/cmdline); empty when they cannot be read.
std::vector<std::string> ownArguments();

}  // namespace platform
