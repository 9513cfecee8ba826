// The script supervisor's loop: SIGCHLD through a signalfd, the control socket and the
// deadline in one poll. Ending everything kills the supervisor's children again and again
// until none is left, since each kill makes orphans of a child's own children, which
// then come to the supervisor.
#include "platform/process_supervisor.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace platform {
namespace {

constexpr int kControl = 3;

long long nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// This process's children, from /proc.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  const std::string path = "/proc/self/task/" + std::to_string(getpid()) + "/children";
  FILE* file = fopen(path.c_str(), "re");
  if (!file)
    return found;
  long pid = 0;
  while (fscanf(file, "%ld", &pid) == 1)
    found.push_back(static_cast<pid_t>(pid));
  fclose(file);
  return found;
}

void endEverything() {
  for (;;) {
    for (pid_t child : children())
      kill(child, SIGKILL);
    const pid_t reaped = waitpid(-1, nullptr, 0);
    if (reaped < 0 && errno == ECHILD)
      return;
  }
}

int statusCode(int raw) {
  if (WIFEXITED(raw))
    return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw))
    return 128 + WTERMSIG(raw);
  return raw;
}

}  // namespace

int runProcessSupervisor(int argc, char** argv) {
  if (argc < 4 || strcmp(argv[2], "--") != 0)
    return 2;
  char* end = nullptr;
  const long long limitMs = strtoll(argv[1], &end, 10);
  if (*end != '\0' || limitMs < 0)
    return 2;
  const long long deadline = limitMs > 0 ? nowMs() + limitMs : -1;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  fcntl(kControl, F_SETFD, FD_CLOEXEC);
  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &childSignal, nullptr);
  const int signals = signalfd(-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK);

  // The script gets default signal handling and an empty mask, as any started program.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t script = -1;
  const int started = posix_spawnp(&script, argv[3], nullptr, &attributes, argv + 3, environ);
  posix_spawnattr_destroy(&attributes);
  // The script holds the standard streams now; the run's pipes close when it and what
  // it started are done, not when the supervisor is.
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int stream = 0; stream < 3; ++stream)
    dup2(null, stream);
  if (started != 0 || signals < 0) {
    const std::string message = "exit 127\n";
    [[maybe_unused]] ssize_t n = write(kControl, message.data(), message.size());
    endEverything();
    return 2;
  }

  bool scriptRunning = true;
  for (;;) {
    for (;;) {
      int raw = 0;
      const pid_t reaped = waitpid(-1, &raw, WNOHANG);
      if (reaped == script) {
        scriptRunning = false;
        const std::string message = "exit " + std::to_string(statusCode(raw)) + "\n";
        [[maybe_unused]] ssize_t n = write(kControl, message.data(), message.size());
        continue;
      }
      if (reaped > 0)
        continue;
      if (reaped < 0 && errno == ECHILD && !scriptRunning)
        return 0;
      break;
    }
    int waitMs = -1;
    if (deadline >= 0) {
      const long long left = deadline - nowMs();
      if (left <= 0)
        break;
      waitMs = static_cast<int>(left < 1 << 30 ? left : 1 << 30);
    }
    pollfd fds[2] = {{signals, POLLIN, 0}, {kControl, POLLIN, 0}};
    const int ready = poll(fds, 2, waitMs);
    if (ready < 0 && errno != EINTR)
      break;
    if (ready > 0 && fds[0].revents) {
      signalfd_siginfo info{};
      while (read(signals, &info, sizeof info) > 0) {
      }
    }
    if (ready > 0 && fds[1].revents)
      break;  // a request of the starter, or its end
  }
  endEverything();
  return 0;
}

}  // namespace platform
