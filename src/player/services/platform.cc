// The autostart value lives in a desktop entry; "already set" means the entry is enabled
// and runs exactly our command, so an entry the user switched off is written again.
#include "player/services/platform.h"

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "common/path.h"
#include "platform/autostart_entry.h"
#include "platform/user_locale.h"

namespace Platform {

std::string autoStartName(const std::string& instance) {
  std::string name = "Velkor Signage";
  if (!instance.empty())
    name += " #" + instance;
  return name;
}

std::string autoStartCommand(const std::string& instance) {
  // Always quoted, like the path in the value text, whatever characters it holds.
  std::string quoted =
      platform::AutostartEntry::quoteExecArgument(Path::getMonitorExePath().string());
  if (quoted.front() != '"')
    quoted = '"' + quoted + '"';
  std::string command = quoted + " --autostarted";
  if (!instance.empty())
    command += " --instance=" + instance;
  return command;
}

void enableAutoStart(bool enable) {
  const std::string instance = InstanceParameters::getInstance().getString("instance");
  LOG(INFO) << "[Platform] enableAutoStart";
  LOG(INFO) << "[Platform] enableAutoStart" << (enable ? 1 : 0) << "instance" << instance;
  const std::string command = autoStartCommand(instance);
  if (platform::AutostartEntry::folder().empty()) {
    LOG(ERROR) << "[Platform] Error opening the registry key";
    return;
  }
  platform::AutostartEntry entry(autoStartName(instance));
  std::string error;
  if (enable) {
    std::string present;
    bool enabled = false;
    if (entry.read(present, enabled, error) == platform::AutostartEntry::Status::kOk && enabled &&
        present == command) {
      LOG(INFO) << "[Platform] AutoStart already set correctly, skipping write";
      return;
    }
    if (entry.write(command, error) == platform::AutostartEntry::Status::kOk)
      LOG(INFO) << "[Platform] AutoStart registry key updated";
    else
      LOG(ERROR) << "[Platform] Error setting the registry key" << error;
    return;
  }
  if (entry.remove(error) == platform::AutostartEntry::Status::kFailed)
    LOG(ERROR) << "[Platform] Error deleting the registry key" << error;
  else
    LOG(INFO) << "[Platform] AutoStart registry key removed";
}

std::string getUserLocale() {
  std::string name = platform::userLocaleName();
  return name.empty() ? "en-US" : name;
}

}  // namespace Platform
