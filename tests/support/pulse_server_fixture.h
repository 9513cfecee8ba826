// A private sound server for one test: `pulseaudio -n` with the native protocol on a
// socket in the test's XDG_RUNTIME_DIR and, unless asked otherwise, one null output
// (no sound card needed). PULSE_SERVER in the test process (and so in the programs it
// starts) names it; `pactl` runs against it for the test's own checks.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture_process.h"

namespace velkor::test {

class PulseServerFixture {
 public:
  // The null output's name.
  static constexpr const char* kSinkName = "velkor_test_sink";

  // Starts the server and waits until `pactl info` answers. With `withOutput` false the
  // server has no output at all.
  explicit PulseServerFixture(bool withOutput = true);
  // Stops the server; PULSE_SERVER then names a socket that does not exist.
  ~PulseServerFixture();
  PulseServerFixture(const PulseServerFixture&) = delete;
  PulseServerFixture& operator=(const PulseServerFixture&) = delete;

  bool started() const { return started_; }
  const std::string& server() const { return server_; }

  // Runs pactl with `args` against this server; its output, or nothing when it failed.
  std::optional<std::string> pactl(const std::vector<std::string>& args) const;

  // The null output's volume as raw values per channel (65536 = 100 %).
  std::optional<std::vector<long>> sinkVolume() const;
  // Sets every channel of the null output to `raw`.
  bool setSinkVolume(long raw) const;

  // A PULSE_SERVER value that no server answers (a socket path that does not exist).
  static std::string noServer();

 private:
  std::filesystem::path folder_;
  std::string server_;
  std::unique_ptr<FixtureProcess> daemon_;
  bool started_ = false;
};

}  // namespace velkor::test
