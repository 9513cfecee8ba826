// Entry point of the screensaver program. Started on idle (with "/s" or anything else)
// it starts the monitor beside it with "--screensaver" and ends; "/c" and "/p" end at
// once; "/i" installs it as the user's screensaver.
#include <string>
#include <vector>

#include "common/logger.h"
#include "platform/detached_process.h"
#include "screensaver/screensaver_installer.h"

namespace {

constexpr char kMonitorFileName[] = "Velkor Signage Monitor";

int startMonitor() {
  const std::filesystem::path folder = ScreenSaverInstaller::ownExecutablePath().parent_path();
  const std::string monitor = (folder / kMonitorFileName).string();
  LOG(INFO) << "[ScreenSaver] starting "
            << "\"" + monitor + "\" --screensaver";
  int error = 0;
  if (platform::spawnDetached({monitor, "--screensaver"}, error) == 0) {
    LOG(ERROR) << "[ScreenSaver] Failed to start process. Error: " << error;
    return 1;
  }
  LOG(INFO) << "[ScreenSaver] process started successfully";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "/c" || arg == "/p")
      return 0;
    if (arg == "/i") {
      ScreenSaverInstaller::install();
      return 0;
    }
  }
  return startMonitor();
}
