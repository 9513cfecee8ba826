// The start-up steps that every process of the player runs, the browser process in
// main() and each web process in the module's entry: settling the instance number and
// starting crash reporting. Main thread (the web process's main thread there).
#pragma once

#include <filesystem>
#include <string>

#include "common/command_line_readers.h"
#include "engine/cef_command_line.h"

class PlayerStartup {
 public:
  // Reads the switch "instance" (else the name of the install folder that holds
  // `programFile`), stores the instance in InstanceParameters and returns the
  // single-instance lock name: "velkor-signage", "#" and the instance when there is
  // one, then "-player". False, after the warning line, for a value other than one of
  // the digits 2 to 8; the process then exits 1.
  static bool settleInstance(CefRefPtr<CefCommandLine> commandLine,
                             const std::filesystem::path& programFile,
                             std::string& lockName);

  // Starts crash reporting for a process of `type`: session tracking in the browser
  // process only, the deferral and crash-loop flag from the command line.
  static void startCrashReporting(CefRefPtr<CefCommandLine> commandLine, ProcessType type);
};
