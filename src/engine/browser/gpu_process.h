// WebKit's GPU process of this browser process, when one runs: the child process that
// runs the engine's "WebKitGPUProcess" program. Any thread.
#pragma once

#include <sys/types.h>

#include <vector>

namespace engine {

// Process ids of the GPU processes this process started (none or one in practice).
std::vector<pid_t> gpuProcesses();

}  // namespace engine
