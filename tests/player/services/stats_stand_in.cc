// Stand-in for a signage process in the statistics tests, copied under the name of the
// process it plays ("Velkor Signage Player", "WebKitWebProcess", ...).
//   spin N        keep N threads busy
//   parent PATH   start PATH with "spin 1" as its child and wait
//   wait          wait, idle
// Either way it ends when its parent ends (the test), so that none outlives its test.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

void spin() {
  volatile unsigned long counter = 0;
  for (;;)
    counter = counter + 1;
}

}  // namespace

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1)
    return 1;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "spin" && argc > 2) {
    const int threads = std::max(1, atoi(argv[2]));
    std::vector<std::thread> workers;
    for (int i = 1; i < threads; ++i)
      workers.emplace_back(spin);
    spin();
  }
  if (mode == "wait") {
    for (;;)
      pause();
  }
  if (mode == "parent" && argc > 2) {
    pid_t child = fork();
    if (child == 0) {
      execl(argv[2], argv[2], "spin", "1", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return 0;
  }
  return 2;
}
