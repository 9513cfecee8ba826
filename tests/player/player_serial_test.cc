// cef.serial in the real player: the test-mode pages serial.html and serial-holder.html
// talk to pseudo-terminals of this program, linked into the player's test port folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace velkor::test
