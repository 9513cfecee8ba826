// Alternate signal stacks for the crash handler. A thread that overflows its stack can
// only run a signal handler on a stack of its own, and each thread needs its own one:
// every thread our code starts gets one here, as it begins (startThread), and keeps it
// until it ends.
// Thread-safety: ensureForThisThread() acts on the calling thread only.
#pragma once

#include <functional>
#include <thread>
#include <tuple>
#include <utility>

namespace platform {

class SignalStack {
 public:
  // Gives the calling thread an alternate signal stack unless it already has one (its
  // own or one set by other code); ours is removed and freed when the thread ends.
  // Async-signal-unsafe; cheap when the thread already has one. Never fails loudly: a
  // thread that cannot get one only loses stack-overflow reports.
  static void ensureForThisThread();

  // True when the calling thread has an alternate signal stack.
  static bool hasOne();
};

// std::thread whose body first gets its alternate signal stack; arguments as for
// std::thread. Use it for every thread our code starts.
template <class F, class... Args>
std::thread startThread(F&& f, Args&&... args) {
  return std::thread(
      [fn = std::forward<F>(f), bound = std::make_tuple(std::forward<Args>(args)...)]() mutable {
        SignalStack::ensureForThisThread();
        std::apply([&fn](auto&... a) { std::invoke(fn, std::move(a)...); }, bound);
      });
}

}  // namespace platform
