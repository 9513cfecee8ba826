// The instance value is kept as the switch gave it ("03" stays "03"); only its number is
// checked.
#include "player/player_startup.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "common/path.h"
#include "common/sentry_reporter.h"

namespace {

bool isInstanceNumber(const std::string& text) {
  if (text.empty())
    return false;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0' && value >= 2 && value <= 8;
}

}  // namespace

bool PlayerStartup::settleInstance(CefRefPtr<CefCommandLine> commandLine,
                                   const std::filesystem::path& programFile,
                                   std::string& lockName) {
  lockName = "velkor-signage";
  std::string value = commandLine->GetSwitchValue("instance").ToString();
  if (!value.empty()) {
    if (!isInstanceNumber(value)) {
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
