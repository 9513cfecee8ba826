// ChildProcess: one started program with its standard streams as pipes or /dev/null,
// in a process group of its own so that it can be killed with everything it started.
// Stands in for the process facilities of the system: spawning, draining output,
// waiting with a time-out and killing a process tree. Failures are errno values.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Where one standard stream of a child goes.
enum class ChildStream {
  kNull,  // /dev/null
  kPipe,  // a pipe to this process
};

// Not thread-safe: one thread drives one child. Blocking calls say so.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Closes the pipes. A child that was started and not waited for keeps running and is
  // reaped by a detached thread when it ends, so it never stays a zombie.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (searched in PATH when it holds no "/") with `argv`, the given
  // standard streams, default signal handling, no other inherited descriptors, and a
  // new process group led by the child. Returns 0, or the errno of the failure (an
  // exec failure such as ENOENT included). Call once.
  int start(const std::vector<std::string>& argv, ChildStream in, ChildStream out, ChildStream err);

  // As start, with `argv` run by the script supervisor program `supervisor` (see
  // process_supervisor.h), which is the child here: it ends everything `argv` starts, in
  // whatever session or group, `limitMs` after the start (0: no limit), at killTree(),
  // and when this process ends. wait() then reports the end of `argv` itself; what it
  // left behind runs on until one of those. `argv` gets this process's environment and
  // working folder as they are at the call. The supervisor is one started ahead when
  // there is one; each call starts the next (so one idle supervisor stays, ending with
  // this process). Call once, instead of start.
  int startSupervised(const std::filesystem::path& supervisor,
                      int limitMs,
                      const std::vector<std::string>& argv,
                      ChildStream in,
                      ChildStream out,
                      ChildStream err);

  // The child's process id; -1 before a successful start.
  pid_t pid() const { return pid_; }

  // Writes `input` to the child's standard input and then closes it, while appending
  // everything the child writes to standard output and error to `out` and `err`, until
  // both close. Blocks until then. Streams that are not pipes are skipped. A child that
  // stops reading its input early ends the writing, not the call. Returns 0, or the
  // errno of a failed read or poll; `closeError` gets the errno of a failed close of
  // the input (0 when it closed).
  int communicate(std::string_view input, std::string* out, std::string* err, int* closeError);

  // As communicate, within bounds: only the last `keep` bytes of each output stream stay
  // in `out` and `err` (older bytes are dropped while reading, so a chatty child cannot
  // fill memory), and after `timeoutMs` milliseconds (below 0: no limit) the call gives
  // up with ETIMEDOUT, leaving the child running. Blocks.
  int communicate(std::string_view input,
                  std::string* out,
                  std::string* err,
                  int* closeError,
                  size_t keep,
                  int timeoutMs);

  // Waits for the child to end, at most `timeoutMs` milliseconds (below 0: no limit).
  // Returns 0 with `status` set (the exit code, or 128 + the signal that ended it),
  // ETIMEDOUT when the time ran out, or the errno of a failed wait. Blocks. Under a
  // supervisor: the end of the supervised program, or after killTree() the supervisor's.
  int wait(int timeoutMs, int* status);

  // Sends SIGKILL to the child's process group and to every descendant of the child
  // that has left the group. Returns 0, or the errno of the group kill. Under a
  // supervisor: asks it to end everything (wait() then waits for that).
  int killTree();

 private:
  void closeFd(int* fd);
  int startWith(const std::vector<std::string>& argv,
                ChildStream in,
                ChildStream out,
                ChildStream err);
  int waitExit(int timeoutMs, int* status);
  int waitReport(int timeoutMs, int* status);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int pidfd_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  int control_ = -1;  // the supervisor's control socket
  bool stopAsked_ = false;
  std::string report_;  // what the supervisor wrote so far
};

// The system's text for an errno value.
std::string errorText(int code);

}  // namespace platform
