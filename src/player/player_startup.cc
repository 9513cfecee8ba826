// The switch is read and checked as the monitor does it (InstanceSwitch).
#include "player/player_startup.h"

#include <optional>

#include "common/instance_parameters.h"
#include "common/instance_switch.h"
#include "common/logger.h"
#include "common/path.h"
#include "common/sentry_reporter.h"

bool PlayerStartup::settleInstance(CefRefPtr<CefCommandLine> commandLine,
                                   const std::filesystem::path& programFile,
                                   std::string& lockName) {
  lockName = "velkor-signage";
  std::string value = InstanceSwitch::read(commandLine);
  if (!value.empty()) {
    if (!InstanceSwitch::isValid(value)) {
      LOG(WARNING) << "[Player] Invalid instance parameter '" << value
                   << "'. Must be numeric and between 2 and 8";
      return false;
    }
    lockName += "#" + value;
    InstanceParameters::getInstance().set("instance", value);
    LOG(INFO) << "[Player] running instance #" << value;
  } else if (std::string detected = Path::detectInstanceFromPath(programFile); !detected.empty()) {
    lockName += "#" + detected;
    InstanceParameters::getInstance().set("instance", detected);
    LOG(INFO) << "[Player] detected instance #" << detected;
  } else {
    InstanceParameters::getInstance().set("instance", "");
    LOG(INFO) << "[Player] running default instance";
  }
  lockName += "-player";
  return true;
}

void PlayerStartup::startCrashReporting(CefRefPtr<CefCommandLine> commandLine, ProcessType type) {
  std::string crashLoop = getCrashLoopSwitch(commandLine);
  SentryReporter::start(SentryReporter::kPlayerDatabaseName, type == ProcessType::Browser,
                        getSentryAllowedIn(commandLine),
                        crashLoop.empty() ? std::nullopt : std::optional<std::string>(crashLoop));
}
