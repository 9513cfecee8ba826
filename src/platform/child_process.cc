// Children are started by spawnProcess in their own process group; output is drained
// with poll so that neither stream can fill up and stall the child; waits use a pidfd
// when the kernel has them and fall back to polling waitpid. A supervised start hands
// its run to a supervisor started ahead (one spare per process, guarded by a mutex) and
// starts the next spare while the run goes on, so that no run waits for a program start
// other than its script's.
#include "platform/child_process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/process_spawn.h"
#include "platform/process_supervisor.h"
#include "platform/signal_stack.h"

extern char** environ;

namespace platform {
namespace {

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int statusCode(int raw) {
  if (WIFEXITED(raw)) {
    return WEXITSTATUS(raw);
  }
  if (WIFSIGNALED(raw)) {
    return 128 + WTERMSIG(raw);
  }
  return raw;
}

void closePipes(int (&pipes)[3][2]) {
  for (auto& p : pipes) {
    for (int& fd : p) {
      if (fd >= 0) {
        ::close(fd);
        fd = -1;
      }
    }
  }
}

// The parent of every process, read from /proc/<pid>/stat.
std::multimap<pid_t, pid_t> childrenByParent() {
  std::multimap<pid_t, pid_t> children;
  DIR* dir = opendir("/proc");
  if (!dir) {
    return children;
  }
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) {
      continue;
    }
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses; the fields after it may not.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream fields(text.substr(close + 1));
    char state = 0;
    long ppid = 0;
    if (fields >> state >> ppid) {
      children.emplace(static_cast<pid_t>(ppid), static_cast<pid_t>(pid));
    }
  }
  closedir(dir);
  return children;
}

// Writes while SIGPIPE is blocked, so that a child that closed its input gives EPIPE
// instead of ending this process; a SIGPIPE raised here is taken back.
ssize_t writeNoSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  const ssize_t n = write(fd, data, size);
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

// Makes a pipe for each stream of `modes` that is kPipe: pipes[i] is {this process's
// end, the child's end}, -1 for the others. 0 or errno (then nothing is left open).
int makePipes(const ChildStream (&modes)[3], int (&pipes)[3][2]) {
  for (auto& p : pipes) {
    p[0] = p[1] = -1;
  }
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != ChildStream::kPipe) {
      continue;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      const int e = errno;
      closePipes(pipes);
      return e;
    }
    // fds[0] reads, fds[1] writes; the child reads its stdin and writes the others.
    pipes[i][0] = i == 0 ? fds[1] : fds[0];
    pipes[i][1] = i == 0 ? fds[0] : fds[1];
  }
  return 0;
}

// An idle supervisor, started ahead, waiting for its request.
struct SpareSupervisor {
  std::filesystem::path program;
  pid_t pid = -1;
  int control = -1;
};

std::mutex& spareMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Under spareMutex: the spare, and whether a thread is starting one.
SpareSupervisor& spareSlot() {
  static auto* spare = new SpareSupervisor;
  return *spare;
}

bool& spareStarting() {
  static bool starting = false;
  return starting;
}

// Starts `program` waiting for its request, with its streams on /dev/null.
int spawnSupervisor(const std::filesystem::path& program, SpareSupervisor* supervisor) {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    return errno;
  }
  SpawnOptions options;
  for (int& stream : options.streams) {
    stream = kSpawnNull;
  }
  options.group = SpawnOptions::Group::kNewGroup;
  options.searchPath = true;
  options.control = sockets[1];
  pid_t pid = -1;
  const int rv = spawnProcess({program.string()}, options, pid);
  ::close(sockets[1]);
  if (rv != 0) {
    ::close(sockets[0]);
    return rv;
  }
  *supervisor = {program, pid, sockets[0]};
  return 0;
}

// Ends a supervisor that has no run: it ends at its socket's end.
void endIdle(const SpareSupervisor& supervisor) {
  ::close(supervisor.control);
  while (waitpid(supervisor.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The spare for `program`, when there is one.
bool takeSpare(const std::filesystem::path& program, SpareSupervisor* supervisor) {
  std::lock_guard<std::mutex> lock(spareMutex());
  SpareSupervisor& spare = spareSlot();
  if (spare.pid <= 0 || spare.program != program) {
    return false;
  }
  *supervisor = spare;
  spare = SpareSupervisor();
  return true;
}

// Starts a spare for `program` unless one is there or being started; one for another
// program is ended.
void refillSpare(const std::filesystem::path& program) {
  SpareSupervisor old;
  {
    std::lock_guard<std::mutex> lock(spareMutex());
    SpareSupervisor& spare = spareSlot();
    if (spareStarting() || (spare.pid > 0 && spare.program == program)) {
      return;
    }
    spareStarting() = true;
    old = spare;
    spare = SpareSupervisor();
  }
  if (old.pid > 0) {
    endIdle(old);
  }
  SpareSupervisor fresh;
  const int rv = spawnSupervisor(program, &fresh);
  std::lock_guard<std::mutex> lock(spareMutex());
  spareStarting() = false;
  if (rv == 0) {
    spareSlot() = fresh;
  }
}

// Sends `bytes` on `control`, `descriptors` with the first part. 0 or errno.
int sendRequest(int control, const std::string& bytes, const std::vector<int>& descriptors) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    iovec part{const_cast<char*>(bytes.data() + sent), bytes.size() - sent};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char buffer[CMSG_SPACE(sizeof(int) * 4)];
    if (sent == 0 && !descriptors.empty()) {
      const size_t size = sizeof(int) * descriptors.size();
      message.msg_control = buffer;
      message.msg_controllen = CMSG_SPACE(size);
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(size);
      std::memcpy(CMSG_DATA(header), descriptors.data(), size);
    }
    const ssize_t n = sendmsg(control, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    sent += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

ChildProcess::~ChildProcess() {
  closeFd(&in_);
  closeFd(&out_);
  closeFd(&err_);
  closeFd(&pidfd_);
  if (pid_ > 0 && !reaped_) {
    // A supervisor keeps its control socket until it ends: closing it would end what
    // the script left behind before its time.
    const pid_t pid = pid_;
    const int control = control_;
    control_ = -1;
    startThread([pid, control] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      if (control >= 0)
        ::close(control);
    }).detach();
  }
  closeFd(&control_);
}

void ChildProcess::closeFd(int* fd) {
  if (*fd >= 0) {
    ::close(*fd);
    *fd = -1;
  }
}

int ChildProcess::start(const std::vector<std::string>& argv,
                        ChildStream in,
                        ChildStream out,
                        ChildStream err) {
  return startWith(argv, in, out, err);
}

int ChildProcess::startSupervised(const std::filesystem::path& supervisor,
                                  int limitMs,
                                  const std::vector<std::string>& argv,
                                  ChildStream in,
                                  ChildStream out,
                                  ChildStream err) {
  if (argv.empty()) {
    return EINVAL;
  }
  const ChildStream modes[3] = {in, out, err};
  int pipes[3][2];
  int rv = makePipes(modes, pipes);
  if (rv != 0) {
    return rv;
  }
  // The run gets this process's environment and working folder as they are now, not
  // as they were when its supervisor started.
  SupervisorRequest request;
  request.limitMs = std::max(limitMs, 0);
  request.argv = argv;
  for (char** entry = environ; *entry; ++entry) {
    request.environment.emplace_back(*entry);
  }
  std::vector<int> descriptors;
  const int folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    request.hasFolder = true;
    descriptors.push_back(folder);
  }
  for (int i = 0; i < 3; ++i) {
    if (pipes[i][1] >= 0) {
      request.streams |= 1u << i;
      descriptors.push_back(pipes[i][1]);
    }
  }
  const std::string bytes = encodeSupervisorRequest(request);

  SpareSupervisor runner;
  bool ready = false;
  if (takeSpare(supervisor, &runner)) {
    // A spare that died meanwhile refuses the request; a new one takes it.
    ready = sendRequest(runner.control, bytes, descriptors) == 0;
    if (!ready) {
      endIdle(runner);
    }
  }
  if (!ready) {
    rv = spawnSupervisor(supervisor, &runner);
    if (rv == 0) {
      rv = sendRequest(runner.control, bytes, descriptors);
      if (rv != 0) {
        endIdle(runner);
      }
    }
  }
  if (folder >= 0) {
    ::close(folder);
  }
  for (auto& p : pipes) {
    if (p[1] >= 0) {
      ::close(p[1]);
      p[1] = -1;
    }
  }
  if (rv != 0) {
    closePipes(pipes);
    return rv;
  }
  pid_ = runner.pid;
  control_ = runner.control;
  in_ = pipes[0][0];
  out_ = pipes[1][0];
  err_ = pipes[2][0];
  pidfd_ = pidfdOpen(pid_);
  refillSpare(supervisor);
  return 0;
}

int ChildProcess::startWith(const std::vector<std::string>& argv,
                            ChildStream in,
                            ChildStream out,
                            ChildStream err) {
  if (argv.empty()) {
    return EINVAL;
  }
  const ChildStream modes[3] = {in, out, err};
  int pipes[3][2];
  if (const int rv = makePipes(modes, pipes); rv != 0) {
    return rv;
  }
  SpawnOptions options;
  for (int i = 0; i < 3; ++i) {
    options.streams[i] = modes[i] == ChildStream::kPipe ? pipes[i][1] : kSpawnNull;
  }
  options.group = SpawnOptions::Group::kNewGroup;
  options.searchPath = true;
  pid_t pid = -1;
  const int rv = spawnProcess(argv, options, pid);
  for (auto& p : pipes) {
    if (p[1] >= 0) {
      ::close(p[1]);
      p[1] = -1;
    }
  }
  if (rv != 0) {
    closePipes(pipes);
    return rv;
  }
  pid_ = pid;
  in_ = pipes[0][0];
  out_ = pipes[1][0];
  err_ = pipes[2][0];
  pidfd_ = pidfdOpen(pid);
  return 0;
}

int ChildProcess::communicate(std::string_view input,
                              std::string* out,
                              std::string* err,
                              int* closeError) {
  return communicate(input, out, err, closeError, std::string::npos, -1);
}

int ChildProcess::communicate(std::string_view input,
                              std::string* out,
                              std::string* err,
                              int* closeError,
                              size_t keep,
                              int timeoutMs) {
  *closeError = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Dropping the head once a sink holds twice what it keeps costs one move per `keep`
  // bytes read.
  auto trim = [keep](std::string* sink, size_t slack) {
    if (sink && keep != std::string::npos && sink->size() > keep + slack) {
      sink->erase(0, sink->size() - keep);
    }
  };
  size_t written = 0;
  auto finishInput = [&] {
    if (in_ >= 0) {
      if (::close(in_) != 0) {
        *closeError = errno;
      }
      in_ = -1;
    }
  };
  if (input.empty()) {
    finishInput();
  } else if (in_ >= 0) {
    fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK);
  }
  char buffer[65536];
  while (in_ >= 0 || out_ >= 0 || err_ >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_ >= 0) {
      fds[n++] = {in_, POLLOUT, 0};
    }
    if (out_ >= 0) {
      fds[n++] = {out_, POLLIN, 0};
    }
    if (err_ >= 0) {
      fds[n++] = {err_, POLLIN, 0};
    }
    int waitMs = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        trim(out, 0);
        trim(err, 0);
        return ETIMEDOUT;
      }
      waitMs = static_cast<int>(std::min<long>(left, 1 << 30));
    }
    const int ready = poll(fds, static_cast<nfds_t>(n), waitMs);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (ready == 0) {
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      if (fds[i].fd == in_) {
        const ssize_t w = writeNoSigpipe(in_, input.data() + written, input.size() - written);
        if (w > 0) {
          written += static_cast<size_t>(w);
        }
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          finishInput();
        }
        continue;
      }
      int* fd = fds[i].fd == out_ ? &out_ : &err_;
      std::string* sink = fd == &out_ ? out : err;
      const ssize_t r = read(*fd, buffer, sizeof buffer);
      if (r > 0) {
        sink->append(buffer, static_cast<size_t>(r));
        trim(sink, keep == std::string::npos ? 0 : keep);
      } else if (r == 0) {
        closeFd(fd);
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno;
      }
    }
  }
  trim(out, 0);
  trim(err, 0);
  return 0;
}

int ChildProcess::wait(int timeoutMs, int* status) {
  if (control_ >= 0 && !stopAsked_ && !reaped_) {
    return waitReport(timeoutMs, status);
  }
  return waitExit(timeoutMs, status);
}

int ChildProcess::waitReport(int timeoutMs, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t end = report_.find('\n');
    if (end != std::string::npos) {
      *status = std::atoi(report_.c_str() + report_.find(' ') + 1);
      return 0;
    }
    int waitMs = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        return ETIMEDOUT;
      }
      waitMs = static_cast<int>(std::min<long>(left, 1 << 30));
    }
    pollfd p{control_, POLLIN, 0};
    const int ready = poll(&p, 1, waitMs);
    if (ready < 0 && errno != EINTR) {
      return errno;
    }
    if (ready <= 0) {
      continue;
    }
    char buffer[64];
    const ssize_t n = read(control_, buffer, sizeof buffer);
    if (n > 0) {
      report_.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The supervisor ended without a report.
      return waitExit(timeoutMs < 0 ? -1 : timeoutMs, status);
    }
  }
}

int ChildProcess::waitExit(int timeoutMs, int* status) {
  if (pid_ <= 0 || reaped_) {
    return ECHILD;
  }
  if (timeoutMs >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        const int rv = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rv < 0 && errno == EINTR) {
          continue;
        }
        if (rv < 0) {
          return errno;
        }
        if (rv == 0) {
          return ETIMEDOUT;
        }
        break;
      }
      int raw = 0;
      const pid_t r = waitpid(pid_, &raw, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        *status = statusCode(raw);
        return 0;
      }
      if (r < 0 && errno != EINTR) {
        return errno;
      }
      if (left <= 0) {
        return ETIMEDOUT;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(left, 10)));
    }
  }
  int raw = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &raw, 0);
    if (r == pid_) {
      break;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
  reaped_ = true;
  *status = statusCode(raw);
  return 0;
}

int ChildProcess::killTree() {
  if (pid_ <= 0) {
    return ESRCH;
  }
  if (control_ >= 0) {
    stopAsked_ = true;
    const char stop = 'k';
    if (writeNoSigpipe(control_, &stop, 1) == 1 || reaped_) {
      return 0;
    }
    // A supervisor that cannot be asked is ended with its group.
    return kill(-pid_, SIGKILL) == 0 ? 0 : errno;
  }
  // Descendants that moved to a group or session of their own are found by parentage,
  // before the kill makes orphans of them.
  std::vector<pid_t> descendants;
  const auto children = childrenByParent();
  std::vector<pid_t> queue = {pid_};
  while (!queue.empty()) {
    const pid_t parent = queue.back();
    queue.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      descendants.push_back(it->second);
      queue.push_back(it->second);
    }
  }
  const int rv = kill(-pid_, SIGKILL) == 0 ? 0 : errno;
  for (pid_t d : descendants) {
    kill(d, SIGKILL);
  }
  return rv;
}

std::string errorText(int code) {
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace platform
