// Stands in for the monitor in the screensaver tests: appends its arguments (after
// argument 0, joined by "|") as one line to "monitor-runs.txt" in its own folder.
#include <unistd.h>

#include <fstream>
#include <string>

int main(int argc, char** argv) {
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string folder(self, length > 0 ? static_cast<size_t>(length) : 0);
  folder = folder.substr(0, folder.rfind('/'));
  std::string line;
  for (int i = 1; i < argc; ++i)
    line += (i > 1 ? "|" : "") + std::string(argv[i]);
  std::ofstream(folder + "/monitor-runs.txt", std::ios::app) << line << '\n';
  return 0;
}
