// The fatal-signal handler and its record format. Everything reached from onSignal()
// is async-signal-safe: a pre-formatted path, a static buffer, open/write/read/close,
// sigaction, raise, clock_gettime, and backtrace() warmed up at install time.
#include "platform/crash_handler.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "platform/child_process.h"
#include "platform/signal_stack.h"

namespace platform {
namespace {

constexpr size_t kMaxFrames = 128;

struct HandlerState {
  char recordPath[PATH_MAX] = {};
  struct sigaction previous[NSIG] = {};
  bool hadPrevious[NSIG] = {};
  std::atomic<bool> installed{false};
  // 0 nobody, 1 writing, 2 written: the record is written once per process.
  std::atomic<int> recordState{0};
  // The fault last handed to the previous handler, to tell its repetition (the previous
  // handler did not repair it) from a new fault.
  std::atomic<int> refaultSignal{0};
  std::atomic<pid_t> refaultThread{0};
  std::atomic<uintptr_t> refaultAddress{0};
  std::atomic<uintptr_t> refaultPc{0};
};

HandlerState& state() {
  static HandlerState s;
  return s;
}

uintptr_t pcOf(void* context) {
  if (!context)
    return 0;
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#elif defined(__i386__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#else
  (void)uc;
  return 0;
#endif
}

// A small append-only text buffer that flushes to a file descriptor.
class RecordWriter {
 public:
  explicit RecordWriter(int fd) : fd_(fd) {}
  ~RecordWriter() { flush(); }

  void text(const char* s) {
    while (*s)
      put(*s++);
  }
  void bytes(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
      put(data[i]);
  }
  void hex(uint64_t v) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 0xf];
      v >>= 4;
    } while (v);
    text("0x");
    while (n)
      put(digits[--n]);
  }
  void dec(int64_t v) {
    char digits[24];
    int n = 0;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (v < 0)
      put('-');
    while (n)
      put(digits[--n]);
  }
  void line(const char* key, int64_t v) {
    text(key);
    put(' ');
    dec(v);
    put('\n');
  }
  void lineHex(const char* key, uint64_t v) {
    text(key);
    put(' ');
    hex(v);
    put('\n');
  }
  void flush() {
    size_t done = 0;
    while (done < used_) {
      ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    used_ = 0;
  }

 private:
  void put(char c) {
    if (used_ == sizeof(buffer_))
      flush();
    buffer_[used_++] = c;
  }

  int fd_;
  size_t used_ = 0;
  char buffer_[4096];
};

void copyMaps(RecordWriter& out) {
  out.text("maps\n");
  out.flush();
  int in = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(in, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    out.bytes(chunk, static_cast<size_t>(n));
  }
  ::close(in);
}

void writeRecord(int sig, siginfo_t* info, void* context) {
  HandlerState& s = state();
  int expected = 0;
  if (!s.recordState.compare_exchange_strong(expected, 1)) {
    // Another thread is writing: give it time to finish before this thread goes on
    // to the default action and ends the process.
    for (int i = 0; i < 200 && s.recordState.load() == 1; ++i) {
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    return;
  }
  int fd = ::open(s.recordPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    void* frames[kMaxFrames];
    const int count = backtrace(frames, static_cast<int>(kMaxFrames));
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    {
      RecordWriter out(fd);
      out.line("signal", sig);
      out.line("code", info ? info->si_code : 0);
      out.lineHex("address", info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
      out.lineHex("pc", pcOf(context));
      out.line("thread", gettid());
      out.line("pid", getpid());
      out.line("time", now.tv_sec);
      for (int i = 0; i < count; ++i)
        out.lineHex("frame", reinterpret_cast<uintptr_t>(frames[i]));
      copyMaps(out);
    }
    ::fsync(fd);
    ::close(fd);
  }
  s.recordState.store(2);
}

bool isFunction(const struct sigaction& action) {
  if (action.sa_flags & SA_SIGINFO)
    return action.sa_sigaction != nullptr;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

void onSignal(int sig, siginfo_t* info, void* context);

bool stillOurs(int sig) {
  struct sigaction current = {};
  if (sigaction(sig, nullptr, &current) != 0)
    return false;
  return (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == onSignal;
}

void callPrevious(const struct sigaction& previous, int sig, siginfo_t* info, void* context) {
  if (previous.sa_flags & SA_SIGINFO)
    previous.sa_sigaction(sig, info, context);
  else
    previous.sa_handler(sig);
}

void setDefault(int sig) {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
}

void onSignal(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  HandlerState& s = state();
  // kill(), raise() and abort() send the signal; a fault raises it from the instruction.
  const bool sent = !info || info->si_code <= 0;
  const struct sigaction previous = s.previous[sig];
  const bool previousIsFunction = s.hadPrevious[sig] && isFunction(previous);

  if (sig != SIGABRT && previousIsFunction) {
    const pid_t tid = gettid();
    const uintptr_t address = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    const uintptr_t pc = pcOf(context);
    const bool refault = !sent && s.refaultSignal.load() == sig && s.refaultThread.load() == tid &&
                         s.refaultAddress.load() == address && s.refaultPc.load() == pc;
    s.refaultSignal.store(0);
    if (!refault) {
      callPrevious(previous, sig, info, context);
      if (!stillOurs(sig)) {
        if (sent) {
          // It dropped the sent signal and put another disposition in place (JavaScriptCore
          // restores the default and returns): no crash. Stay in front of what it set.
          struct sigaction now = {};
          if (sigaction(sig, nullptr, &now) == 0) {
            struct sigaction ours = {};
            ours.sa_sigaction = onSignal;
            ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&ours.sa_mask);
            s.previous[sig] = now;
            sigaction(sig, &ours, nullptr);
          }
          errno = savedErrno;
          return;
        }
        // It gave up on the fault and set what comes next (mostly the default action,
        // which the repeated fault now meets).
        writeRecord(sig, info, context);
        errno = savedErrno;
        return;
      }
      if (sent || pcOf(context) != pc) {
        // It took the sent signal, or it recovered by moving the thread elsewhere.
        errno = savedErrno;
        return;
      }
      // Returning re-runs the instruction: fine when the previous handler removed the
      // cause, otherwise the same fault comes back here and counts as the crash.
      s.refaultThread.store(tid);
      s.refaultAddress.store(address);
      s.refaultPc.store(pc);
      s.refaultSignal.store(sig);
      errno = savedErrno;
      return;
    }
  } else if (sent && sig != SIGABRT && s.hadPrevious[sig] && previous.sa_handler == SIG_IGN &&
             !(previous.sa_flags & SA_SIGINFO)) {
    errno = savedErrno;
    return;
  }

  writeRecord(sig, info, context);
  if (sig == SIGABRT && previousIsFunction)
    callPrevious(previous, sig, info, context);
  setDefault(sig);
  // A sent signal does not come back by itself: send it again, it arrives with the
  // default action once this handler returns. A fault repeats when the instruction runs.
  if (sent)
    raise(sig);
  errno = savedErrno;
}

}  // namespace

std::string CrashHandler::install(const std::filesystem::path& recordPath) {
  HandlerState& s = state();
  const std::string path = recordPath.string();
  if (path.empty() || path.size() >= sizeof(s.recordPath))
    return "crash record path is empty or too long";
  if (s.installed.load()) {
    memcpy(s.recordPath, path.c_str(), path.size() + 1);
    return "";
  }
  memcpy(s.recordPath, path.c_str(), path.size() + 1);
  s.recordState.store(0);

  // backtrace() loads its unwinder on first use; do that now, not in the handler.
  void* warm[4];
  backtrace(warm, 4);

  // Other threads get theirs as they start (startThread).
  SignalStack::ensureForThisThread();

  struct sigaction action = {};
  action.sa_sigaction = onSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) {
    if (sigaction(sig, &action, &s.previous[sig]) != 0) {
      std::string reason = std::string("sigaction failed: ") + errorText(errno);
      for (int done : kSignals) {
        if (done == sig)
          break;
        sigaction(done, &s.previous[done], nullptr);
        s.hadPrevious[done] = false;
      }
      return reason;
    }
    s.hadPrevious[sig] = true;
  }
  s.installed.store(true);
  return "";
}

void CrashHandler::uninstall() {
  HandlerState& s = state();
  if (!s.installed.exchange(false))
    return;
  for (int sig : kSignals) {
    if (s.hadPrevious[sig] && stillOurs(sig))
      sigaction(sig, &s.previous[sig], nullptr);
    s.hadPrevious[sig] = false;
  }
}

bool CrashHandler::isInstalled() {
  return state().installed.load();
}

const char* CrashHandler::description() {
  return "in-process signal handler (SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE)";
}

bool CrashRecordData::parse(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  bool sawSignal = false;
  while (std::getline(in, line)) {
    if (line == "maps") {
      std::ostringstream rest;
      rest << in.rdbuf();
      maps = rest.str();
      break;
    }
    const auto blank = line.find(' ');
    if (blank == std::string::npos)
      continue;
    const std::string key = line.substr(0, blank);
    const std::string value = line.substr(blank + 1);
    char* end = nullptr;
    errno = 0;
    if (key == "address" || key == "pc" || key == "frame") {
      const uint64_t v = std::strtoull(value.c_str(), &end, 16);
      if (end == value.c_str() || *end || errno)
        continue;
      if (key == "address")
        address = v;
      else if (key == "pc")
        pc = v;
      else if (frameCount < frames.size())
        frames[frameCount++] = v;
      continue;
    }
    const long long v = std::strtoll(value.c_str(), &end, 10);
    if (end == value.c_str() || *end || errno)
      continue;
    if (key == "signal") {
      signal = static_cast<int>(v);
      sawSignal = signal > 0;
    } else if (key == "code") {
      code = static_cast<int>(v);
    } else if (key == "thread") {
      threadId = v;
    } else if (key == "pid") {
      pid = v;
    } else if (key == "time") {
      time = v;
    }
  }
  return sawSignal;
}

}  // namespace platform
