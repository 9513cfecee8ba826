// Synthesises a fixed 70-character text into memory as the speech worker does for one
// item (the voice list read afresh, the voice set, the samples collected) and runs
// `espeak-ng -w` on the same text into a file; median of 20 runs each, under a HOME and
// XDG folders of the benchmark's own. Prints both times and the speed ratio against the
// target.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/speech_synthesizer.h"

extern char** environ;

namespace {

constexpr char kText[] = "The quick brown fox jumps over the lazy dog near the old river bank...";
constexpr int kRuns = 20;
constexpr double kTarget = 0.9;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.size() % 2 ? values[values.size() / 2]
                           : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
}

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Runs espeak-ng -w `wav` with the text; false when it failed.
bool runEspeak(const std::string& wav) {
  const char* argv[] = {"espeak-ng", "-v", "en-us", "-w", wav.c_str(), kText, nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  static_assert(sizeof(kText) - 1 == 70, "the benchmark text has 70 characters");
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("velkor-speech-bench-" + std::to_string(getpid()));
  for (const char* sub : {"home", "config", "data", "cache", "runtime"})
    std::filesystem::create_directories(root / sub);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);

  platform::SpeechSynthesizer synthesizer;
  if (!synthesizer.initialized()) {
    fprintf(stderr, "espeak-ng could not be set up\n");
    std::filesystem::remove_all(root);
    return 1;
  }
  std::vector<double> ours, theirs;
  size_t samples = 0;
  std::atomic<bool> cancel{false};
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::vector<platform::SpeechVoice> voices = synthesizer.voices();
    std::vector<int16_t> buffer;
    const bool selected = synthesizer.select("gmw/en-US");
    const bool spoken = synthesizer.synthesize(kText, 175, 50, buffer, cancel);
    ours.push_back(millisSince(start));
    if (voices.empty() || !selected || !spoken || buffer.empty()) {
      fprintf(stderr, "synthesis into memory failed\n");
      std::filesystem::remove_all(root);
      return 1;
    }
    samples = buffer.size();

    start = std::chrono::steady_clock::now();
    if (!runEspeak((root / "espeak.wav").string())) {
      fprintf(stderr, "espeak-ng -w failed (is the espeak-ng package installed?)\n");
      std::filesystem::remove_all(root);
      return 1;
    }
    theirs.push_back(millisSince(start));
  }
  std::filesystem::remove_all(root);

  const double ourMedian = median(ours), theirMedian = median(theirs);
  const double ratio = theirMedian / ourMedian;
  printf("synthesis into memory: %.2f ms median of %d (%zu samples at %d Hz)\n", ourMedian, kRuns,
         samples, synthesizer.sampleRate());
  printf("espeak-ng -w:          %.2f ms median of %d\n", theirMedian, kRuns);
  printf("speed ratio memory/espeak-ng: %.2f (target: at least %.1f) %s\n", ratio, kTarget,
         ratio >= kTarget ? "met" : "NOT met");
  return 0;
}
