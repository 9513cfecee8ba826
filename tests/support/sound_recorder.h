// Records the null output of a PulseServerFixture: `parec` on the output's monitor, raw
// 16-bit mono samples at 22050 Hz into a file that the test reads while it grows. The
// monitor carries exact zeros while nothing plays.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_process.h"
#include "support/pulse_server_fixture.h"
#include "support/test_env.h"

namespace velkor::test {

class SoundRecorder {
 public:
  static constexpr size_t kRate = 22050;

  explicit SoundRecorder(const PulseServerFixture& server) {
    const std::filesystem::path folder = makeTempDir("sound-recording");
    file_ = folder / "monitor.raw";
    // In raw mode parec writes the samples into the file named last.
    process_ = std::make_unique<FixtureProcess>(
        std::vector<std::string>{
            "/usr/bin/parec", "--server=" + server.server(), "--raw", "--format=s16le",
            "--rate=22050", "--channels=1", "--latency-msec=20",
            std::string("--device=") + PulseServerFixture::kSinkName + ".monitor", file_.string()},
        std::map<std::string, std::optional<std::string>>{}, false,
        (folder / "parec.log").string());
  }

  bool started() const { return process_->started(); }

  // The samples recorded so far.
  std::vector<int16_t> samples() const {
    std::ifstream in(file_, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                    (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return out;
  }

  // Waits (up to 20 s) until at least `count` samples are recorded; all recorded then.
  std::vector<int16_t> atLeast(size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<int16_t> recorded = samples();
    while (recorded.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      recorded = samples();
    }
    return recorded;
  }

  // How many samples from `from` on exceed `threshold` in magnitude.
  static size_t loudSamples(const std::vector<int16_t>& samples, size_t from, int threshold = 64) {
    size_t loud = 0;
    for (size_t i = from; i < samples.size(); ++i)
      loud += std::abs(static_cast<int>(samples[i])) > threshold ? 1 : 0;
    return loud;
  }

 private:
  std::filesystem::path file_;
  std::unique_ptr<FixtureProcess> process_;
};

}  // namespace velkor::test
