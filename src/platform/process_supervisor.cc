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
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace platform {
namespace {

constexpr int kControl = 3;
// The working folder and three streams.
constexpr size_t kMaxDescriptors = 4;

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

void report(const std::string& message) {
  [[maybe_unused]] ssize_t n = write(kControl, message.data(), message.size());
}

// Reads the request from the control socket: its bytes after the length, and the
// descriptors that came with it. 1: read; 0: the socket ended before any byte; -1: a
// broken request.
int readRequest(std::string* bytes, std::vector<int>* descriptors) {
  std::string data;
  size_t wanted = sizeof(uint32_t);
  bool haveLength = false;
  char buffer[8192];
  while (data.size() < wanted) {
    iovec part{buffer, std::min(sizeof buffer, wanted - data.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(kControl, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR)
      continue;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); n >= 0 && c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
        continue;
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        descriptors->push_back(fd);
      }
    }
    if (n <= 0)
      return n == 0 && data.empty() ? 0 : -1;
    data.append(buffer, static_cast<size_t>(n));
    if (!haveLength && data.size() >= sizeof(uint32_t)) {
      uint32_t length = 0;
      std::memcpy(&length, data.data(), sizeof length);
      wanted = sizeof length + length;
      haveLength = true;
    }
  }
  *bytes = data.substr(sizeof(uint32_t));
  return 1;
}

}  // namespace

std::string encodeSupervisorRequest(const SupervisorRequest& request) {
  std::string fields;
  auto add = [&fields](const std::string& field) {
    fields += field;
    fields += '\0';
  };
  add(std::to_string(request.limitMs));
  add(std::to_string(request.streams));
  add(request.hasFolder ? "1" : "0");
  add(std::to_string(request.argv.size()));
  for (const std::string& arg : request.argv)
    add(arg);
  for (const std::string& entry : request.environment)
    add(entry);
  const auto length = static_cast<uint32_t>(fields.size());
  std::string bytes(sizeof length, '\0');
  std::memcpy(bytes.data(), &length, sizeof length);
  return bytes + fields;
}

bool decodeSupervisorRequest(const std::string& bytes, SupervisorRequest* request) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find('\0', at);
    if (end == std::string::npos)
      return false;
    fields.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 4)
    return false;
  auto number = [](const std::string& text, long long* value) {
    char* end = nullptr;
    errno = 0;
    *value = strtoll(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0 && *value >= 0;
  };
  long long streams = 0;
  long long count = 0;
  if (!number(fields[0], &request->limitMs) || !number(fields[1], &streams) || streams > 7 ||
      (fields[2] != "0" && fields[2] != "1") || !number(fields[3], &count) || count < 1 ||
      static_cast<size_t>(count) > fields.size() - 4) {
    return false;
  }
  request->streams = static_cast<unsigned>(streams);
  request->hasFolder = fields[2] == "1";
  request->argv.assign(fields.begin() + 4, fields.begin() + 4 + count);
  request->environment.assign(fields.begin() + 4 + count, fields.end());
  return true;
}

int runProcessSupervisor(int argc, char** /*argv*/) {
  if (argc != 1)
    return 2;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  fcntl(kControl, F_SETFD, FD_CLOEXEC);
  std::string bytes;
  std::vector<int> descriptors;
  const int read = readRequest(&bytes, &descriptors);
  if (read == 0)
    return 0;  // the starter went away without a script
  SupervisorRequest request;
  bool valid = read > 0 && decodeSupervisorRequest(bytes, &request);
  size_t needed = request.hasFolder ? 1 : 0;
  for (int stream = 0; stream < 3; ++stream)
    needed += (request.streams >> stream) & 1u;
  valid = valid && descriptors.size() == needed;
  const long long deadline = request.limitMs > 0 ? nowMs() + request.limitMs : -1;

  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &childSignal, nullptr);
  const int signals = signalfd(-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK);

  int started = EINVAL;
  pid_t script = -1;
  // Becomes this process's environment: it lives as long as the process.
  std::vector<char*> environment;
  if (valid) {
    size_t next = 0;
    if (request.hasFolder && fchdir(descriptors[next++]) != 0)
      valid = false;
    // The script's standard streams: the descriptors that came, /dev/null (the
    // supervisor's own) for the others.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int stream = 0; stream < 3; ++stream) {
      if (request.streams & (1u << stream))
        posix_spawn_file_actions_adddup2(&actions, descriptors[next++], stream);
    }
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
    std::vector<char*> args;
    for (std::string& arg : request.argv)
      args.push_back(arg.data());
    args.push_back(nullptr);
    for (std::string& entry : request.environment)
      environment.push_back(entry.data());
    environment.push_back(nullptr);
    // posix_spawnp searches the PATH of this process: the starter's, as the script's.
    environ = environment.data();
    if (valid)
      started = posix_spawnp(&script, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  // The script holds the streams now; the run's pipes close when it and what it started
  // are done, not when the supervisor is.
  for (int fd : descriptors)
    close(fd);
  if (started != 0 || signals < 0) {
    report("exit 127\n");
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
        report("exit " + std::to_string(statusCode(raw)) + "\n");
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
      while (::read(signals, &info, sizeof info) > 0) {
      }
    }
    if (ready > 0 && fds[1].revents)
      break;  // a request of the starter, or its end
  }
  endEverything();
  return 0;
}

}  // namespace platform
