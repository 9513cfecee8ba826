// The server runs without X11 and without D-Bus (both names point nowhere), so it loads
// nothing but the two modules and never starts a bus of its own.
#include "support/pulse_server_fixture.h"

#include <stdlib.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/test_env.h"

namespace velkor::test {

namespace {

const char* runtimeDir() {
  const char* dir = getenv("XDG_RUNTIME_DIR");
  return dir ? dir : "/tmp";
}

}  // namespace

std::string PulseServerFixture::noServer() {
  return "unix:" + (std::filesystem::path(runtimeDir()) / "no-sound-server" / "native").string();
}

PulseServerFixture::PulseServerFixture(bool withOutput) : folder_(makeTempDir("pulse")) {
  static int counter = 0;
  const std::filesystem::path socketDir =
      std::filesystem::path(runtimeDir()) / ("pulse-test-" + std::to_string(counter++));
  std::filesystem::create_directories(socketDir);
  const std::string socket = (socketDir / "native").string();
  server_ = "unix:" + socket;
  std::vector<std::string> argv = {
      "/usr/bin/pulseaudio",
      "-n",
      "--daemonize=no",
      "--use-pid-file=no",
      "--system=no",
      "--exit-idle-time=-1",
      "--realtime=no",
      "--high-priority=no",
      "--log-target=stderr",
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket};
  if (withOutput)
    argv.push_back(std::string("--load=module-null-sink sink_name=") + kSinkName);
  const std::string nowhere = "unix:path=" + (folder_ / "no-bus").string();
  daemon_ = std::make_unique<FixtureProcess>(
      argv,
      std::map<std::string, std::optional<std::string>>{{"DISPLAY", std::nullopt},
                                                        {"DBUS_SESSION_BUS_ADDRESS", nowhere},
                                                        {"DBUS_SYSTEM_BUS_ADDRESS", nowhere},
                                                        {"PULSE_SERVER", std::nullopt}},
      false, (folder_ / "pulseaudio.log").string());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && daemon_->running()) {
    if (pactl({"info"})) {
      started_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (started_)
    setenv("PULSE_SERVER", server_.c_str(), 1);
}

PulseServerFixture::~PulseServerFixture() {
  daemon_.reset();
  setenv("PULSE_SERVER", noServer().c_str(), 1);
}

std::optional<std::string> PulseServerFixture::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"/usr/bin/pactl", "--server=" + server_};
  argv.insert(argv.end(), args.begin(), args.end());
  int status = -1;
  std::string out = runTool(argv, {{"LC_ALL", "C"}}, status);
  if (status != 0)
    return std::nullopt;
  return out;
}

std::optional<std::vector<long>> PulseServerFixture::sinkVolume() const {
  auto out = pactl({"get-sink-volume", kSinkName});
  if (!out)
    return std::nullopt;
  // "Volume: front-left: 8192 /  13% / -54.19 dB,   front-right: 8192 / ..."
  std::vector<long> channels;
  static const std::regex channel(R"(([a-z-]+): (\d+) /)");
  for (std::sregex_iterator it(out->begin(), out->end(), channel), end; it != end; ++it)
    channels.push_back(std::stol((*it)[2].str()));
  if (channels.empty())
    return std::nullopt;
  return channels;
}

bool PulseServerFixture::setSinkVolume(long raw) const {
  return pactl({"set-sink-volume", kSinkName, std::to_string(raw)}).has_value();
}

}  // namespace velkor::test
