// Platform::update over InstallerRun: argument vectors only, never a shell or a joined
// command line.
#include "player/services/platform_update.h"

#include <vector>

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "player/renderer/file_manager_renderer.h"
#include "player/services/installer_run.h"

namespace Platform {

bool update(const std::string& path, int timeoutMs) {
  const std::filesystem::path local = FileManagerRenderer::resolveLocalPath(path);
  LOG(INFO) << "[Platform] update " << local.string();
  InstallerRun installer;
  if (!installer.prepare(local)) {
    return false;
  }
  std::vector<std::string> args = {installer.program().string(), "/VERYSILENT",
                                   "/FORCECLOSEAPPLICATIONS"};
  const std::string instance = InstanceParameters::getInstance().getString("instance");
  if (!instance.empty()) {
    args.push_back("/INSTANCE=" + instance);
  }
  LogRecord params(LogLevel::INFO);
  params << "[Platform] update params:";
  for (const auto& a : args) {
    params << a;
  }
  return InstallerRun::run(args, timeoutMs, "update");
}

}  // namespace Platform
