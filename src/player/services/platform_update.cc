// Platform::update over InstallerRun: argument vectors only, never a shell or a joined
// command line. The end of the installer's output is kept for the log of a failure.
#include "player/services/platform_update.h"

#include <vector>

#include "common/instance_parameters.h"
#include "common/logger.h"
#include "common/process.h"
#include "player/renderer/file_manager_renderer.h"
#include "player/services/installer_run.h"

namespace Platform {
namespace {

// The end of the installer's output that a failure logs.
constexpr size_t kUpdateOutputKeptBytes = 4096;

}  // namespace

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
  std::string out, err;
  int status = -1;
  const bool ran =
      Process::runCommand(args, out, err, {timeoutMs, kUpdateOutputKeptBytes}, &status);
  if (!ran || status != 0) {
    LOG(WARNING) << "[Platform] update returned out:" << out << " err: " << err
                 << " exit status:" << status;
    return false;
  }
  return true;
}

}  // namespace Platform
