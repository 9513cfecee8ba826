/*
 * Looks among this process's children for those running WebKit's GPU program.
 */
#include "engine/browser/gpu_process.h"

#include <unistd.h>

#include "platform/process_children.h"

namespace engine {

std::vector<pid_t> gpuProcesses() {
  return platform::childrenRunning(getpid(), "WebKitGPUProcess");
}

}  // namespace engine
