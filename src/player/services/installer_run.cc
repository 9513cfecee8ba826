// The check opens the file once and keeps using that descriptor: its type and real path
// are read from it and the copy is made from it.
#include "player/services/installer_run.h"

#include <unistd.h>

#include <system_error>

#include "common/logger.h"
#include "common/process.h"
#include "platform/child_process.h"
#include "platform/verified_file.h"
#include "player/renderer/file_manager_renderer.h"

bool InstallerRun::prepare(const std::filesystem::path& local) {
  if (local.empty()) {
    LOG(WARNING) << "[InstallerRun] refused: the path leaves the file store";
    return false;
  }
  std::string why;
  const int fd = platform::openRegularFileInside(local, FileManagerRenderer::getRoot(), &why);
  if (fd < 0) {
    LOG(WARNING) << "[InstallerRun] refused" << local.string() << ":" << why;
    return false;
  }
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  int rv = ec ? ec.value() : folder_.create(temp, "velkor-installer-");
  const std::filesystem::path copy = folder_.path() / local.filename();
  if (rv == 0) {
    rv = platform::copyToNewFile(fd, copy, 0700);
  }
  ::close(fd);
  if (rv != 0) {
    LOG(WARNING) << "[InstallerRun] cannot copy" << local.string() << ":"
                 << platform::errorText(rv);
    return false;
  }
  LOG(INFO) << "[InstallerRun] running a copy of" << local.string() << "from" << copy.string();
  program_ = copy;
  return true;
}

bool InstallerRun::run(const std::vector<std::string>& argv,
                       int timeoutMs,
                       const std::string& name) {
  int status = -1;
  if (!Process::runWithTimeout(argv, timeoutMs, &status)) {
    LOG(WARNING) << "[InstallerRun]" << name << "did not end in time or did not start";
    return false;
  }
  if (status != 0) {
    LOG(WARNING) << "[InstallerRun]" << name << "failed with exit status" << status;
    return false;
  }
  return true;
}

std::vector<std::string> InstallerRun::splitArguments(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  // A leading stand-in program name makes every word of the text an argument.
  std::vector<std::string> words = Process::splitCommandLine("x " + text);
  words.erase(words.begin());
  return words;
}
