// What a shell command prints, for tests that ask the system's own tools.
#pragma once

#include <cstdio>
#include <string>

namespace velkor::test {

// The standard output of `command` run by the shell; "" when it cannot be run.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
      out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

}  // namespace velkor::test
