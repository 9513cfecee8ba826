// Power-off and restart against python3-dbusmock's logind on a private system bus: the
// calls logind sees, and the failures when it refuses or is missing. Every case checks
// first that the system bus is the test's own, so no request can reach the machine.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <ostream>
#include <string>

#include "player/services/shutdown_manager.h"
#include "support/log_mark.h"
#include "support/system_bus_fixture.h"
#include "support/test_env.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

TEST(ShutdownManager, PowerOffAndRebootAskLogindWithoutInteraction) {
  PrivateSystemBus bus;
  MockLogind logind(bus);
  ASSERT_TRUE(logind.started());
  ASSERT_TRUE(bus.isTheSystemBus());

  LogMark mark;
  EXPECT_TRUE(manager::powerOff());
  EXPECT_TRUE(logind.waitForCall("PowerOff False", 10s));
  EXPECT_TRUE(manager::reboot());
  EXPECT_TRUE(logind.waitForCall("Reboot False", 10s));
  EXPECT_TRUE(mark.has("manager::powerOff"));
  EXPECT_TRUE(mark.has("manager::reboot"));
  EXPECT_FALSE(mark.has("InitiateSystemShutdown failed"));
  // Exactly the two requests, in order.
  auto calls = logind.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].find(" PowerOff False"), std::string::npos) << calls[0];
  EXPECT_NE(calls[1].find(" Reboot False"), std::string::npos) << calls[1];
}

// How logind is missing or refuses, and the D-Bus error the warning must name.
struct Refusal {
  const char* name;
  bool withBus;
  bool withLogind;
  bool denyPowerOff;
  bool reboot;
  const char* errorName;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class ShutdownRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(ShutdownRefused, GivesTheShutdownFailure) {
  const Refusal& refusal = GetParam();
  std::unique_ptr<PrivateSystemBus> bus;
  std::unique_ptr<MockLogind> logind;
  if (refusal.withBus) {
    bus = std::make_unique<PrivateSystemBus>();
    ASSERT_TRUE(bus->started());
    if (refusal.withLogind) {
      logind = std::make_unique<MockLogind>(*bus);
      ASSERT_TRUE(logind->started());
    }
    ASSERT_TRUE(bus->isTheSystemBus());
  } else {
    const std::string nowhere = "unix:path=" + (makeTempDir("no-bus") / "bus").string();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str(), 1);
  }
  if (refusal.denyPowerOff) {
    ASSERT_TRUE(logind->replaceManagerMethod("PowerOff", "b", "",
                                             "raise dbus.exceptions.DBusException('Access denied', "
                                             "name='org.freedesktop.DBus.Error.AccessDenied')"));
  }

  LogMark mark;
  const ShutdownResult result = ShutdownManager::initiateShutdown(refusal.reboot);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "initiate-system-shutdown-failed");
  EXPECT_TRUE(mark.has(std::string("[ShutdownManager] InitiateSystemShutdown failed ") +
                       refusal.errorName));
  if (logind && refusal.denyPowerOff) {
    EXPECT_TRUE(
        logind->waitForCall("PowerOff raised: org.freedesktop.DBus.Error.AccessDenied: "
                            "Access denied",
                            10s));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ShutdownRefused,
    ::testing::Values(
        Refusal{"AccessDenied", true, true, true, false, "org.freedesktop.DBus.Error.AccessDenied"},
        Refusal{"NoLogind", true, false, false, false, "org.freedesktop.DBus.Error.NameHasNoOwner"},
        Refusal{"NoLogindReboot", true, false, false, true,
                "org.freedesktop.DBus.Error.NameHasNoOwner"},
        Refusal{"NoSystemBus", false, false, false, false, "(no system bus)"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::test
