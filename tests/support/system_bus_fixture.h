// A private system bus for one test: a dbus-daemon of the test's own, named by
// DBUS_SYSTEM_BUS_ADDRESS in the test process (and so in every program it starts), and
// on it, when asked, python3-dbusmock's logind template. Code under test that talks to
// "the system bus" thus reaches the mock, never the machine's logind.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/fixture_process.h"

namespace velkor::test {

class PrivateSystemBus {
 public:
  // Starts the daemon (waits until it listens) and points DBUS_SYSTEM_BUS_ADDRESS at it.
  PrivateSystemBus();
  // Stops the daemon; DBUS_SYSTEM_BUS_ADDRESS then names a socket that does not exist,
  // so that nothing later in the test process falls back to the machine's bus.
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  bool started() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

  // True when DBUS_SYSTEM_BUS_ADDRESS names this bus: a test checks it before calling
  // anything that could power the machine off.
  bool isTheSystemBus() const;

  // True once a client owns `name` on this bus (within `timeout`).
  bool waitForName(const std::string& name, std::chrono::milliseconds timeout) const;

 private:
  std::unique_ptr<FixtureProcess> daemon_;
  std::filesystem::path folder_;
  std::string address_;
};

// An inhibitor lock as logind lists it.
struct Inhibitor {
  std::string what, who, why, mode;
};

class MockLogind {
 public:
  // Starts the logind template on `bus` (with /usr/bin/python3: a python3 earlier on
  // PATH may lack the module) and waits until it owns its name.
  explicit MockLogind(const PrivateSystemBus& bus);
  ~MockLogind();
  MockLogind(const MockLogind&) = delete;
  MockLogind& operator=(const MockLogind&) = delete;

  bool started() const { return started_; }

  // The mock's call log: one line per call, "<time> <method> <arguments>".
  std::vector<std::string> calls() const;
  // Waits until the log holds a line ending in `call` (such as "PowerOff False").
  bool waitForCall(const std::string& call, std::chrono::milliseconds timeout) const;

  // Replaces a method of the manager with Python `code` (dbusmock's AddMethod).
  bool replaceManagerMethod(const std::string& name,
                            const std::string& inSignature,
                            const std::string& outSignature,
                            const std::string& code);

  // The inhibitors logind lists now; nothing when the call failed.
  std::optional<std::vector<Inhibitor>> inhibitors() const;

 private:
  const PrivateSystemBus& bus_;
  std::filesystem::path logPath_;
  std::unique_ptr<FixtureProcess> mock_;
  bool started_ = false;
};

}  // namespace velkor::test
