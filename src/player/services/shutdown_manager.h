// Powering the machine off or restarting it at once, and the test crash of a process.
// The browser process calls these from its message handler (TID_UI); the renderer's
// test crash runs on the renderer thread. No shared state.
#pragma once

#include <string>

// The error texts of a failed shutdown request.
namespace ShutdownError {
inline constexpr const char* kOpenProcessToken = "open-process-token-failed";
inline constexpr const char* kLookupPrivilegeValue = "lookup-privilege-value-failed";
inline constexpr const char* kAdjustTokenPrivilege = "adjust-token-privilege-failed";
inline constexpr const char* kInitiateSystemShutdown = "initiate-system-shutdown-failed";
}  // namespace ShutdownError

// ok, or the reason as one of the ShutdownError texts.
struct ShutdownResult {
  bool ok = false;
  std::string error;
};

class ShutdownManager {
 public:
  // Asks the system to power off (`reboot` false) or restart (true) now. The request
  // goes to logind on the system bus; a refusal or a missing logind is logged with the
  // D-Bus error and gives {false, "initiate-system-shutdown-failed"}. Blocks for the
  // request only.
  static ShutdownResult initiateShutdown(bool reboot);
};

namespace manager {

// Logs "manager::powerOff" and asks for the power-off; true when it was accepted.
bool powerOff();
// Logs "manager::reboot" and asks for the restart; true when it was accepted.
bool reboot();
// Logs "manager::crash" and ends the process at once with a segmentation fault.
[[noreturn]] void crash();

}  // namespace manager
