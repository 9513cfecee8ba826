// The fixture talks to its bus over private GDBus connections: the process-wide
// system-bus object of GLib would keep the first address it saw.
#include "support/system_bus_fixture.h"

#include <gio/gio.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "support/test_env.h"

namespace velkor::test {

namespace {

// Runs a dbus-daemon and a Python mock of logind as child processes, and questions them over
// D-Bus. PrivateSystemBus publishes its daemon's address in DBUS_SYSTEM_BUS_ADDRESS, and
// MockLogind, which keeps a reference to that bus and so must not outlive it, starts the mock
// there. Each question opens its own connection, makes one call and closes the connection through
// the deleter below. What the mock was asked is read back from its log file, not from the bus.
struct ConnectionCloser {
  void operator()(GDBusConnection* connection) const {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ConnectionCloser>;

// Errors are dropped: a failed connection gives a null pointer, which callers must test. The
// message-bus flag makes GDBus send the Hello message that a bus daemon demands before any other
// call.
ConnectionPtr connect(const std::string& address) {
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  return ConnectionPtr(connection);
}

// One method call; the reply, or null.
GVariant* call(const std::string& address,
               const char* destination,
               const char* path,
               const char* interface,
               const char* method,
               GVariant* parameters) {
  ConnectionPtr connection = connect(address);
  if (!connection) {
    // g_variant_new returns a floating reference that the call below would consume. On this early
    // exit nobody takes it, so it is sunk and released here.
    if (parameters)
      g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  // Waits at most 10000 ms. The caller owns the reply, which stays valid after the connection
  // closes on return.
  return g_dbus_connection_call_sync(connection.get(), destination, path, interface, method,
                                     parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                     nullptr);
}

}  // namespace

PrivateSystemBus::PrivateSystemBus() : folder_(makeTempDir("system-bus")) {
  const std::string listen = "unix:path=" + (folder_ / "bus").string();
  // The session configuration: any client may own any name, which the mock needs.
  daemon_ = std::make_unique<FixtureProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--address=" + listen, "--print-address=1"},
      std::map<std::string, std::optional<std::string>>{}, true,
      (folder_ / "dbus-daemon.log").string());
  // The daemon's printed line, not the requested address, becomes address_. Without a line within
  // 30 seconds address_ stays empty, started() is false and the environment is left alone.
  if (auto line = daemon_->readLine(std::chrono::seconds(30)); line && !line->empty()) {
    address_ = *line;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
}

PrivateSystemBus::~PrivateSystemBus() {
  daemon_.reset();
  const std::string gone = "unix:path=" + (folder_ / "no-bus").string();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", gone.c_str(), 1);
}

// Compares the exact strings, so a bus whose variable was since taken over by a second
// PrivateSystemBus answers false although its daemon still runs.
bool PrivateSystemBus::isTheSystemBus() const {
  const char* current = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return started() && current && address_ == current;
}

bool PrivateSystemBus::waitForName(const std::string& name,
                                   std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The deadline is checked before each poll, so a zero timeout returns false without asking. One
  // slow call can outlast the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    g_autoptr(GVariant) reply =
        call(address_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "NameHasOwner", g_variant_new("(s)", name.c_str()));
    // Stays FALSE when the call gave no reply, so a failed call counts as "not owned yet" and is
    // retried.
    gboolean owned = FALSE;
    if (reply)
      g_variant_get(reply, "(b)", &owned);
    if (owned)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

MockLogind::MockLogind(const PrivateSystemBus& bus)
    : bus_(bus), logPath_(makeTempDir("mock-logind") / "calls.log") {
  if (!bus.started())
    return;
  mock_ = std::make_unique<FixtureProcess>(
      std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", "logind",
                               "-l", logPath_.string()},
      std::map<std::string, std::optional<std::string>>{{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}},
      false, (logPath_.parent_path() / "mock.log").string());
  // A running process is not enough: until the mock owns the name, calls addressed to it have no
  // receiver.
  started_ = bus.waitForName("org.freedesktop.login1", std::chrono::seconds(30));
}

MockLogind::~MockLogind() = default;

// Reads the whole log anew on each call; a log that does not exist yet gives an empty list.
std::vector<std::string> MockLogind::calls() const {
  std::vector<std::string> lines;
  std::ifstream in(logPath_);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

bool MockLogind::waitForCall(const std::string& call, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (const auto& line : calls()) {
      // Matches a whole-word ending. For "PowerOff False" (14 characters) and "12.500 PowerOff
      // False" (21), the comparison starts at 7 and the character at 6 must be a space; "Off
      // False" would find an "r" there and fail. The size test keeps that index from going below
      // zero.
      if (line.size() >= call.size() + 1 &&
          line.compare(line.size() - call.size(), call.size(), call) == 0 &&
          line[line.size() - call.size() - 1] == ' ')
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool MockLogind::replaceManagerMethod(const std::string& name,
                                      const std::string& inSignature,
                                      const std::string& outSignature,
                                      const std::string& code) {
  g_autoptr(GVariant) reply =
      call(bus_.address(), "org.freedesktop.login1", "/org/freedesktop/login1",
           "org.freedesktop.DBus.Mock", "AddMethod",
           g_variant_new("(sssss)", "org.freedesktop.login1.Manager", name.c_str(),
                         inSignature.c_str(), outSignature.c_str(), code.c_str()));
  // dbusmock returns no value here, so any reply means success and null means the call failed.
  return reply != nullptr;
}

std::optional<std::vector<Inhibitor>> MockLogind::inhibitors() const {
  g_autoptr(GVariant) reply =
      call(bus_.address(), "org.freedesktop.login1", "/org/freedesktop/login1",
           "org.freedesktop.login1.Manager", "ListInhibitors", nullptr);
  if (!reply)
    return std::nullopt;
  std::vector<Inhibitor> list;
  g_autoptr(GVariantIter) iter = nullptr;
  g_variant_get(reply, "(a(ssssuu))", &iter);
  const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
  guint32 uid = 0, pid = 0;
  // "&s" lends pointers into the reply, so the strings are copied into the list while it lives.
  // The two numbers are read only to match the tuple's type.
  while (g_variant_iter_loop(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
    list.push_back({what, who, why, mode});
  return list;
}

}  // namespace velkor::test
