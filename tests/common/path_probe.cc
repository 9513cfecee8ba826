// Helper program for the path tests: prints what the running executable finds about
// itself, one "probe-name=value" line each, after any log lines. With "--uid=N" it first
// becomes user N and forgets HOME and the XDG folders, so that a user without a
// password entry has no home folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/path.h"

int main(int argc, char** argv) {
  if (argc == 2 && strncmp(argv[1], "--uid=", 6) == 0) {
    const uid_t uid = static_cast<uid_t>(atoi(argv[1] + 6));
    if (setgid(uid) != 0 || setuid(uid) != 0)
      return 3;
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
  }
  std::string instance = Path::detectInstanceFromPath();
  std::string folder = Path::getExecutableFolderPath().string();
  std::string monitor = Path::getMonitorExePath().string();
  std::string html = Path::getHtmlFolderPath().string();
  std::string cache = Path::getCacheFolderPath().string();
  std::string pictures = Path::getPicturesFolderPath().string();
  printf(
      "probe-instance=%s\nprobe-folder=%s\nprobe-monitor=%s\nprobe-html=%s\n"
      "probe-cache=%s\nprobe-pictures=%s\n",
      instance.c_str(), folder.c_str(), monitor.c_str(), html.c_str(), cache.c_str(),
      pictures.c_str());
  return 0;
}
