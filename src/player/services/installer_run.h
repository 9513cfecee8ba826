// InstallerRun: one run of an installer that the page keeps in its file store. The page
// path passes the file store's path rule; the file it names, links included, must be a
// regular file inside the store; the bytes checked are copied into a private folder
// (mode 0700) and that copy, executable, is what runs, so nothing can be swapped in
// between the check and the start. The folder goes with the object.
//
// Not thread-safe: one thread prepares and runs one object. prepare and run block.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/private_temp_dir.h"

class InstallerRun {
 public:
  InstallerRun() = default;
  InstallerRun(const InstallerRun&) = delete;
  InstallerRun& operator=(const InstallerRun&) = delete;

  // Checks the file that `local` (a result of FileManagerRenderer::resolveLocalPath,
  // empty when the page path was refused) names and copies it. False, with a WARNING
  // line saying why, when it is refused or cannot be copied; nothing runs then.
  bool prepare(const std::filesystem::path& local);

  // The copy to run; empty before a successful prepare.
  const std::filesystem::path& program() const { return program_; }

  // Starts `argv` (the program first, no shell) and waits at most `timeoutMs`; at the
  // limit the process group and every process it started are killed. True only when it
  // ended in time with exit code 0. `name` tags the log lines.
  static bool run(const std::vector<std::string>& argv, int timeoutMs, const std::string& name);

  // The arguments of a page's argument text, split by the command-line rules of an
  // argument (not of a program name); none for an empty text.
  static std::vector<std::string> splitArguments(const std::string& text);

 private:
  platform::PrivateTempDir folder_;
  std::filesystem::path program_;
};
