// The autostart value lives in a desktop entry; "already set" means the entry is enabled
// and runs exactly our command, so an entry the user switched off is written again.
#include "player/services/platform.h"

#include <cstdlib>
#include <vector>

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "common/path.h"
#include "common/settings.h"
#include "platform/autostart_entry.h"
#include "platform/randr_screen.h"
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

DesktopGeometry getDesktopGeometry() {
  platform::ScreenRect desktop = platform::virtualDesktop();
  return {desktop.x, desktop.y, desktop.width, desktop.height};
}

bool isPreviousVersionQt() {
  std::string version = Settings::getString("previousVersion");
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < version.size()) {
    size_t dot = version.find('.', start);
    if (dot == std::string::npos) {
      pieces.push_back(version.substr(start));
      break;
    }
    pieces.push_back(version.substr(start, dot - start));
    start = dot + 1;
  }
  uint32_t value = 0;
  const uint32_t weights[3] = {1000000, 1000, 1};
  for (size_t i = 0; i < pieces.size() && i < 3; ++i) {
    const char* text = pieces[i].c_str();
    char* end = nullptr;
    long number = std::strtol(text, &end, 10);
    if (end == text) {
      LOG(ERROR) << ("long conversion failed for " + pieces[i] + " error on " + end);
      number = 0;
    }
    value += static_cast<uint32_t>(number) * weights[i];
  }
  LOG(INFO) << "[Platform] previous version numeric value is" << static_cast<int32_t>(value);
  return value >= 1 && value <= 10005999;
}

}  // namespace Platform
