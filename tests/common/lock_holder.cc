// Helper program for the lock tests: takes SingleInstanceLock under the name given and
// then, by mode, exits ("try"), holds it until standard input closes and then releases
// it ("hold"), or holds it while a child process of its own sleeps ("spawn").
// Prints "probe-..." lines for the test; exits 1 when the lock was refused.
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/single_instance_lock.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 3)
    return 2;
  const std::string mode = argv[2];
  if (!SingleInstanceLock::lock(argv[1])) {
    printf("probe-refused\n");
    return 1;
  }
  if (mode == "spawn") {
    const char* sleeper[] = {"/bin/sleep", "60", nullptr};
    pid_t child;
    if (posix_spawn(&child, sleeper[0], nullptr, nullptr, const_cast<char**>(sleeper), environ))
      return 3;
    printf("probe-child=%d\n", child);
  }
  printf("probe-held\n");
  fflush(stdout);
  if (mode == "try")
    return 0;
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
  }
  SingleInstanceLock::release();
  printf("probe-released\n");
  fflush(stdout);
  // Stay alive until killed, so the test sees the release while the process still lives.
  for (;;)
    pause();
}
