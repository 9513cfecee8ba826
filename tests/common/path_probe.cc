// Helper program for the path tests: prints what the running executable finds about
// itself, one "name=value" line each, after any log lines.
#include <cstdio>

#include "common/path.h"

int main() {
  std::string instance = Path::detectInstanceFromPath();
  std::string folder = Path::getExecutableFolderPath().string();
  std::string monitor = Path::getMonitorExePath().string();
  std::string html = Path::getHtmlFolderPath().string();
  printf("probe-instance=%s\nprobe-folder=%s\nprobe-monitor=%s\nprobe-html=%s\n",
         instance.c_str(), folder.c_str(), monitor.c_str(), html.c_str());
  return 0;
}
