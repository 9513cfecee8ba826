// Per-thread alternate signal stacks: mapped with a guard page below them, so that a
// handler that runs out of room faults instead of writing over other memory.
#include "platform/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace platform {
namespace {

// The crash handler needs a few kilobytes (its record buffer and backtrace()).
constexpr size_t kStackBytes = 64 * 1024;

class ThreadStack {
 public:
  ThreadStack() {
    stack_t current = {};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
      return;  // the thread has one already
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const long minimum = sysconf(_SC_MINSIGSTKSZ);
    size_t size = std::max(kStackBytes, minimum > 0 ? static_cast<size_t>(minimum) * 4 : 0);
    size = (size + page - 1) / page * page;
    void* base = mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED)
      return;
    mprotect(base, page, PROT_NONE);
    stack_t alt = {};
    alt.ss_sp = static_cast<char*>(base) + page;
    alt.ss_size = size;
    if (sigaltstack(&alt, nullptr) != 0) {
      munmap(base, size + page);
      return;
    }
    base_ = base;
    mapped_ = size + page;
    stack_ = alt.ss_sp;
  }

  ~ThreadStack() {
    if (!base_)
      return;
    stack_t current = {};
    if (sigaltstack(nullptr, &current) != 0)
      return;
    if (!(current.ss_flags & SS_DISABLE) && current.ss_sp == stack_) {
      stack_t off = {};
      off.ss_flags = SS_DISABLE;
      if (sigaltstack(&off, nullptr) != 0)
        return;  // a handler still runs on it: leave it mapped
    }
    munmap(base_, mapped_);
  }

  ThreadStack(const ThreadStack&) = delete;
  ThreadStack& operator=(const ThreadStack&) = delete;

 private:
  void* base_ = nullptr;
  size_t mapped_ = 0;
  void* stack_ = nullptr;
};

}  // namespace

void SignalStack::ensureForThisThread() {
  // Made on the first call in each thread, removed when the thread ends.
  thread_local ThreadStack stack;
  (void)stack;
}

bool SignalStack::hasOne() {
  stack_t current = {};
  return sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

}  // namespace platform
