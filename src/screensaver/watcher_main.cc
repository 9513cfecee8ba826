// The idle watcher: started at log-on by the screensaver's autostart entry, it sets the
// X server's screensaver time-out from the store and starts the installed screensaver
// program with "/s" each time the X screensaver turns on. One per session.
#include <signal.h>

#include <charconv>
#include <string>

#include "common/logger.h"
#include "common/single_instance_lock.h"
#include "platform/detached_process.h"
#include "platform/x_screensaver.h"
#include "screensaver/screensaver_installer.h"

namespace {

constexpr char kLockName[] = "velkor-signage-screensaver-watcher";

int storedTimeout() {
  const std::string text =
      ScreenSaverInstaller::readDesktopValue(ScreenSaverInstaller::kTimeoutValue);
  int seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || seconds <= 0)
    return ScreenSaverInstaller::kTimeoutSeconds;
  return seconds;
}

void onActivated() {
  // Read at each activation, as the installation may have changed meanwhile.
  if (ScreenSaverInstaller::readDesktopValue(ScreenSaverInstaller::kActiveValue) != "1")
    return;
  const std::string program =
      ScreenSaverInstaller::readDesktopValue(ScreenSaverInstaller::kProgramValue);
  if (program.empty())
    return;
  LOG(INFO) << "[ScreenSaverWatcher] screensaver on, starting" << program;
  int error = 0;
  if (platform::spawnDetached({program, "/s"}, error) == 0)
    LOG(ERROR) << "[ScreenSaverWatcher] Failed to start process. Error: " << error;
}

}  // namespace

int main() {
  if (!SingleInstanceLock::lock(kLockName))
    return 0;
  if (ScreenSaverInstaller::readDesktopValue(ScreenSaverInstaller::kActiveValue) != "1") {
    LOG(INFO) << "[ScreenSaverWatcher] screensaver not active";
    return 0;
  }
  // Started programs are never waited for.
  signal(SIGCHLD, SIG_IGN);
  const int seconds = storedTimeout();
  LOG(INFO) << "[ScreenSaverWatcher] watching, time-out" << seconds << "s";
  const int error = platform::watchScreenSaver(seconds, onActivated);
  LOG(WARNING) << "[ScreenSaverWatcher] cannot watch the X screensaver, error" << error;
  return 1;
}
