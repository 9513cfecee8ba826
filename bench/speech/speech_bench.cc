// Synthesises a fixed 70-character text into memory as the speech worker does for one
// item (the voice list read afresh, the voice set, the samples collected) and runs
// `espeak-ng -w` on the same text into a file; median of 20 runs each, under a HOME and
// XDG folders of the benchmark's own. Prints both times and the speed ratio against the
// target. Then the speech queue speaks 1 MiB of text to a private sound server for 20 s,
// with a target for the memory it takes meanwhile.
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/thread_registry.h"
#include "platform/speech_synthesizer.h"
#include "player/services/tts_manager.h"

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

constexpr size_t kLongText = 1u << 20;
constexpr int kLongSeconds = 20;
constexpr long kLongTargetKb = 32 * 1024;

long residentKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  }
  return 0;
}

// A private sound server with one null output on a socket in `runtime`; its pid, or -1.
pid_t startSoundServer(const std::filesystem::path& runtime, std::string& server) {
  const std::string socket = (runtime / "pulse-bench.sock").string();
  server = "unix:" + socket;
  const std::string native = "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket;
  const char* argv[] = {"pulseaudio",
                        "-n",
                        "--daemonize=no",
                        "--use-pid-file=no",
                        "--system=no",
                        "--exit-idle-time=-1",
                        "--realtime=no",
                        "--high-priority=no",
                        "--log-target=stderr",
                        native.c_str(),
                        "--load=module-null-sink sink_name=bench_sink",
                        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (runtime / "pulse.log").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "pulseaudio", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  for (int i = 0; pid > 0 && i < 500 && !std::filesystem::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pid;
}

// The speech queue speaks a 1 MiB text (hours of speech) to a private sound server for
// kLongSeconds while this process's resident memory is sampled; then the queue is
// flushed. The growth, and whether speech was still going on.
struct LongSpeech {
  long growthKb = -1;
  bool stillSpeaking = false;
};

LongSpeech speakLongText() {
  LongSpeech result;
  engine::bindThread(TID_UI, g_main_context_default());
  TtsManager& manager = TtsManager::instance();
  if (!manager.initialized())
    return result;
  bool reported = false;
  manager.setFinishedCallback([&](int32_t, bool, int32_t) { reported = true; });
  manager.setErrorCallback([&](int32_t, const std::string& error, int32_t) {
    fprintf(stderr, "speech failed: %s\n", error.c_str());
    reported = true;
  });
  std::string text;
  while (text.size() < kLongText)
    text += "Words for a long time to come. ";
  const long before = residentKb();
  long peak = before;
  manager.speak(text, TtsOptions{}, 1, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kLongSeconds);
  while (std::chrono::steady_clock::now() < end && !reported) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    peak = std::max(peak, residentKb());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.stillSpeaking = !reported;
  result.growthKb = peak - before;
  manager.flush();
  const auto flushed = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!reported && std::chrono::steady_clock::now() < flushed) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  manager.setFinishedCallback(nullptr);
  manager.setErrorCallback(nullptr);
  return result;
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
  std::string server;
  const pid_t sound = startSoundServer(root / "runtime", server);
  setenv("PULSE_SERVER", server.c_str(), 1);
  const LongSpeech longSpeech = sound > 0 ? speakLongText() : LongSpeech{};
  if (sound > 0) {
    kill(sound, SIGTERM);
    waitpid(sound, nullptr, 0);
  }
  std::filesystem::remove_all(root);

  const double ourMedian = median(ours), theirMedian = median(theirs);
  const double ratio = theirMedian / ourMedian;
  printf("synthesis into memory: %.2f ms median of %d (%zu samples at %d Hz)\n", ourMedian, kRuns,
         samples, synthesizer.sampleRate());
  printf("espeak-ng -w:          %.2f ms median of %d\n", theirMedian, kRuns);
  printf("speed ratio memory/espeak-ng: %.2f (target: at least %.1f) %s\n", ratio, kTarget,
         ratio >= kTarget ? "met" : "NOT met");
  const bool longMet =
      longSpeech.stillSpeaking && longSpeech.growthKb >= 0 && longSpeech.growthKb < kLongTargetKb;
  printf(
      "1 MiB of text spoken for %d s: memory grew by %ld kB%s (target: below %ld kB while "
      "speaking) %s\n",
      kLongSeconds, longSpeech.growthKb, longSpeech.stillSpeaking ? "" : ", speech ended early",
      kLongTargetKb, longMet ? "met" : "NOT met");
  return 0;
}
