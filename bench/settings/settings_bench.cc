// Times Settings::getString and Settings::setString against the real store, and reading
// and writing a small file (write to a temporary name, fsync, rename, fsync the folder)
// in the same folder, and prints the medians, their ratios and the targets. The store
// and the file live in a fresh folder under the argument (default: the current folder),
// so both are on the same disk. Log lines of the timed calls go to /dev/null.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/settings.h"

namespace {

constexpr int kRuns = 2000;
constexpr double kGetTargetUs = 50.0;

using Clock = std::chrono::steady_clock;

double medianUs(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <typename F>
double timeMedianUs(F&& f) {
  std::vector<double> samples;
  samples.reserve(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    f(i);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return medianUs(std::move(samples));
}

bool writeFileCarefully(const std::filesystem::path& folder, const std::string& data) {
  const auto tmp = folder / "small.txt.tmp";
  const auto target = folder / "small.txt";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), target.c_str()) == 0;
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ok = fsync(dir) == 0 && ok;
    close(dir);
  }
  return ok;
}

std::string readFile(const std::filesystem::path& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0)
    out.append(buffer, static_cast<size_t>(n));
  close(fd);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path parent =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::current_path();
  std::string tmpl = (parent / "bench-settings-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = tmpl;
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  const std::string value = "https://example.invalid/signage/player/42";

  // Timed calls log to /dev/null; results go to the saved standard output.
  fflush(stdout);
  const int savedStdout = dup(STDOUT_FILENO);
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(devNull, STDOUT_FILENO);

  Settings::setString("benchValue", value);  // creates the store and the key
  bool allRead = true;
  const double setUs = timeMedianUs(
      [&](int i) { Settings::setString("benchValue", value + std::to_string(i % 10)); });
  const double getUs =
      timeMedianUs([&](int) { allRead = !Settings::getString("benchValue").empty() && allRead; });
  bool fileOk = true;
  const double writeUs = timeMedianUs([&](int i) {
    fileOk = writeFileCarefully(folder, value + std::to_string(i % 10)) && fileOk;
  });
  const double readUs =
      timeMedianUs([&](int) { fileOk = !readFile(folder / "small.txt").empty() && fileOk; });

  fflush(stdout);
  dup2(savedStdout, STDOUT_FILENO);
  close(savedStdout);
  close(devNull);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (!allRead || !fileOk) {
    fprintf(stderr, "bench_settings: a timed read or write failed\n");
    return 1;
  }

  printf("folder:                %s (store and file on the same disk)\n", parent.c_str());
  printf("runs:                  %d each, medians\n", kRuns);
  printf("Settings::getString    %9.2f us   file read          %9.2f us   ratio %.2f\n", getUs,
         readUs, getUs / readUs);
  printf("Settings::setString    %9.2f us   file write+rename  %9.2f us   ratio %.2f\n", setUs,
         writeUs, setUs / writeUs);
  printf("target get <= %.0f us:   %s\n", kGetTargetUs, getUs <= kGetTargetUs ? "met" : "NOT met");
  printf("target set <= write:   %s\n", setUs <= writeUs ? "met" : "NOT met");
  return 0;
}
