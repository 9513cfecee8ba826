#include "player/player_startup.h"

#include <optional>

#include "common/instance_switch.h"
#include "common/sentry_reporter.h"

bool PlayerStartup::settleInstance(CefRefPtr<CefCommandLine> commandLine,
                                   const std::filesystem::path& programFile,
                                   std::string& lockName) {
  std::optional<std::string> settled = InstanceSwitch::settleOwn(
      InstanceSwitch::read(commandLine), programFile, InstanceSwitch::Program::Player);
  if (!settled)
    return false;
  lockName = *settled;
  return true;
}

void PlayerStartup::startCrashReporting(CefRefPtr<CefCommandLine> commandLine, ProcessType type) {
  std::string crashLoop = getCrashLoopSwitch(commandLine);
  SentryReporter::start(SentryReporter::kPlayerDatabaseName, type == ProcessType::Browser,
                        getSentryAllowedIn(commandLine),
                        crashLoop.empty() ? std::nullopt : std::optional<std::string>(crashLoop));
}
