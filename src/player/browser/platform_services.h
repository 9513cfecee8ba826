// Start and stop of the process's platform services: sleep prevention and the cursor
// hider (browser process only) and the GPU detector (every process that starts them).
#pragma once

#include "common/command_line_readers.h"

// Starts the services for a process of `type`: sleep prevention and MouseManager::init
// in the browser process, then the GPU detector's one probe when it has not run yet.
// Browser: TID_UI once the engine is ready; renderer: when its platform functions are
// built.
void initPlatformServices(ProcessType type);

// Stops them: sleep prevention released and MouseManager::shutdown in the browser
// process. After the engine has shut down, on the main thread.
void shutdownPlatformServices(ProcessType type);
