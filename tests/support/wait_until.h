// Waiting for a condition with a bound, for tests that watch other processes and servers.
#pragma once

#include <chrono>
#include <thread>

namespace velkor::test {

// Checks `condition` every 25 ms until it holds or `timeout` has passed; its last result.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return condition();
}

}  // namespace velkor::test
