// Runs a program as a real child process and collects its standard output and exit
// status, for tests that need a process of their own (executable path, locks).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace velkor::test {

struct ChildResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;    // everything it wrote to standard output
};

// Starts `program` with `args` (argv[0] is the program), waits for it and returns what it
// printed. Standard error stays the test's own.
inline ChildResult runChild(const std::string& program, const std::vector<std::string>& args) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0)
    return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
      result.out.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
      result.exitCode = WEXITSTATUS(status);
  }
  close(fds[0]);
  return result;
}

// The text after "prefix" on the first line of `out` that starts with it.
inline std::string lineValue(const std::string& out, const std::string& prefix) {
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos)
      end = out.size();
    if (out.compare(pos, prefix.size(), prefix) == 0)
      return out.substr(pos + prefix.size(), end - pos - prefix.size());
    pos = end + 1;
  }
  return "<absent>";
}

}  // namespace velkor::test
