// cef.serial in the real player: the test-mode pages serial.html and serial-holder.html
// talk to pseudo-terminals of this program, linked into the player's test port folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/instance_parameters.h"
#include "common/settings.h"
#include "platform/serial_device_list.h"
#include "support/pty_pair.h"
#include "test_page.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

constexpr char kInstance[] = "2";

// COM1 is a loopback cable (every byte read from the master goes back); COM2 is unplugged
// (its master closed) once "unplug\n" arrives on it.
TEST(PlayerSerialTest, PageUsesPortsAndReopensAfterReload) {
  InstanceParameters::getInstance().set("instance", kInstance);
  Settings::setString("test-exit-code", "unset");
  const auto ports = makeTempDir("serial-ports");
  PtyPair loopback, unplugged;
  loopback.linkAs(ports / "COM1");
  unplugged.linkAs(ports / "COM2");
  setenv(platform::kSerialPortDirVariable, ports.c_str(), 1);

  std::atomic<bool> done{false};
  std::string echoed;
  std::thread echo([&] {
    char buffer[256];
    while (!done) {
      pollfd p = {loopback.master(), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0)
        continue;
      const ssize_t n = read(loopback.master(), buffer, sizeof(buffer));
      if (n > 0) {
        echoed.append(buffer, static_cast<size_t>(n));
        loopback.send(std::string_view(buffer, static_cast<size_t>(n)));
      }
    }
  });
  std::thread unplug([&] {
    std::string got;
    while (!done && got.find("unplug\n") == std::string::npos)
      got += unplugged.receive(64, 50ms);
    unplugged.closeMaster();
  });

  PlayerProcess player(testPageArguments(kInstance, "serial.html"));
  std::string log;
  expectPagePassed(player, 120s, log);
  done = true;
  echo.join();
  unplug.join();
  unsetenv(platform::kSerialPortDirVariable);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(echoed, "hello\nworld\nlate\nAB");
  // Data that came back as the first page went never reached its event bus.
  EXPECT_EQ(log.find("cannot dispatch event 'rs232"), std::string::npos) << log;
  EXPECT_NE(log.find("[WARNING] [SerialPortManager] listing the test ports of " +
                     std::string(platform::kSerialPortDirVariable)),
            std::string::npos);
  // The first page's port closed with its page, before the second page opened it.
  const size_t released = log.find("[PlatformRenderer] onContextReleased");
  ASSERT_NE(released, std::string::npos);
  EXPECT_NE(log.find("[SerialPort] ~dtor COM1", released), std::string::npos);
}

// Two players (instances 2 and 3) on one port: the second is refused while the first
// holds it.
TEST(PlayerSerialTest, SecondPlayerCannotOpenAHeldPort) {
  const auto ports = makeTempDir("serial-ports");
  PtyPair pty;
  pty.linkAs(ports / "COM1");
  setenv(platform::kSerialPortDirVariable, ports.c_str(), 1);
  PlayerProcess holder(testPageArguments("2", "serial-holder.html?role=holder"));
  ASSERT_TRUE(holder.waitForLog("serial holder has COM1", 90s)) << holder.log();
  PlayerProcess second(testPageArguments("3", "serial-holder.html?role=second"));
  std::optional<int> secondCode = second.waitForExit(90s);
  ASSERT_TRUE(secondCode.has_value()) << second.log();
  EXPECT_NE(second.log().find("\"passed\":2,\"failed\":0"), std::string::npos) << second.log();
  EXPECT_NE(second.log().find("[WARNING] [SerialPort] Error opening serial port:  COM1"),
            std::string::npos)
      << second.log();
  ASSERT_TRUE(pty.send("q"));
  std::optional<int> holderCode = holder.waitForExit(90s);
  unsetenv(platform::kSerialPortDirVariable);
  ASSERT_TRUE(holderCode.has_value()) << holder.log();
  EXPECT_NE(holder.log().find("\"passed\":3,\"failed\":0"), std::string::npos) << holder.log();
}

long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  }
  return 0;
}

// 50 MB of 64-byte lines into a port in each read mode: the web process grows by less
// than a fixed amount, the page's timers keep running, and in mode "char", which the page
// cannot keep up with, the oldest bytes are dropped with a warning.
TEST(PlayerSerialTest, FloodInEveryModeKeepsMemoryBoundedAndTimersRunning) {
  constexpr size_t kFlood = 50'000'000;
  constexpr long kGrowthCeilingKb = 256 * 1024;
  // Past this the flood stops early, so that an unbounded queue cannot take the machine.
  constexpr long kAbortKb = 1536 * 1024;
  InstanceParameters::getInstance().set("instance", kInstance);
  Settings::setString("test-exit-code", "unset");
  Settings::setString("velkor-flood-sent", "");
  const auto ports = makeTempDir("serial-ports");
  PtyPair pty;
  pty.linkAs(ports / "COM1");
  setenv(platform::kSerialPortDirVariable, ports.c_str(), 1);
  std::string chunk;
  while (chunk.size() < (1u << 20))
    chunk += std::string(63, static_cast<char>('a' + chunk.size() / 64 % 26)) + "\n";

  PlayerProcess player(testPageArguments(kInstance, "serial-flood.html"));
  for (const std::string mode : {"char", "line", "binary"}) {
    ASSERT_TRUE(player.waitForLog("velkor-flood-ready " + mode, 120s)) << mode;
    const std::vector<pid_t> web = player.webProcesses();
    ASSERT_EQ(web.size(), 1u);
    const long before = residentKb(web[0]);
    std::atomic<long> peak{before};
    std::atomic<bool> flooding{true};
    std::thread sampler([&] {
      while (flooding) {
        peak = std::max(peak.load(), residentKb(web[0]));
        std::this_thread::sleep_for(20ms);
      }
    });
    for (size_t sent = 0; sent < kFlood && peak - before < kAbortKb; sent += chunk.size())
      ASSERT_TRUE(
          pty.send(std::string_view(chunk).substr(0, std::min(chunk.size(), kFlood - sent))));
    Settings::setString("velkor-flood-sent", mode);
    const bool done = player.waitForLog("velkor-flood-done {\"mode\":\"" + mode, 300s);
    flooding = false;
    sampler.join();
    ASSERT_TRUE(done) << mode;
    std::cout << mode << ": the web process grew by " << peak - before << " kB\n";
    EXPECT_LT(peak - before, kGrowthCeilingKb) << mode << ": kB grown";
  }
  std::string log;
  expectPagePassed(player, 120s, log);
  unsetenv(platform::kSerialPortDirVariable);
  const size_t behind = log.find("[WARNING] [SerialPort] the page is behind on COM1");
  EXPECT_NE(behind, std::string::npos);
  EXPECT_LT(behind, log.find("velkor-flood-done {\"mode\":\"char\""));
}

}  // namespace
}  // namespace velkor::test
