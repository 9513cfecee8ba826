// systemd-logind's manager on the system bus: power-off, restart and inhibitor locks.
// Each call opens a private connection to the system bus ($DBUS_SYSTEM_BUS_ADDRESS, or
// the standard socket), makes one call and closes the connection before it returns, so
// nothing is shared between calls or threads. Blocking; any thread.
#pragma once

#include <string>

namespace platform {

// Why a call failed: the D-Bus error name ("org.freedesktop.DBus.Error.AccessDenied",
// "org.freedesktop.DBus.Error.ServiceUnknown", ...; empty when the bus itself could not
// be reached) and the message that came with it.
struct LogindError {
  std::string name;
  std::string message;
};

// Asks logind to power the machine off (`reboot` false) or to restart it (true) at
// once, without interactive authorisation. True when logind accepted the request.
bool logindShutdown(bool reboot, LogindError& error);

// Takes an inhibitor lock (`what` such as "idle", `mode` "block" or "delay") in the
// name of `who` for `why`. Returns the lock's file descriptor (close-on-exec); the lock
// holds until it is closed or the process ends. -1 with `error` set on failure.
int logindInhibit(const std::string& what,
                  const std::string& who,
                  const std::string& why,
                  const std::string& mode,
                  LogindError& error);

}  // namespace platform
