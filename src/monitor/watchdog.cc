// The watchdog's timer thread checks once a second, and exactly at the deadline while
// armed, so that an expiry is seen at once; texts re-arm it under the mutex.
#include "monitor/watchdog.h"

#include <algorithm>

#include "common/logger.h"
#include "platform/signal_stack.h"

const std::string Watchdog::kPing = "PING";
const std::string Watchdog::kStart = "START";
const std::string Watchdog::kStop = "STOP";

Watchdog::Watchdog(double pingGrace) : grace_(pingGrace), ping_grace_(pingGrace) {
  LOG(INFO) << "[Watchdog] ctor";
  last_arm_ = std::chrono::steady_clock::now();
  LOG(INFO) << "[Watchdog] starting thread";
  thread_ = platform::startThread(&Watchdog::threadLoop, this);
}

Watchdog::~Watchdog() {
  LOG(INFO) << "[Watchdog] ~dtor";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wakeup_.notify_all();
  if (thread_.joinable())
    thread_.join();
  callback_ = nullptr;
}

void Watchdog::setCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = std::move(callback);
}

void Watchdog::arm(double grace) {
  LOG(INFO) << "[Watchdog] arm grace=" << grace << "s";
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = true;
  last_arm_ = std::chrono::steady_clock::now();
  grace_ = grace;
  wakeup_.notify_all();
}

void Watchdog::disarm() {
  LOG(INFO) << "[Watchdog] disarm";
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
}

void Watchdog::process(const std::string& text) {
  if (text.empty() || text[0] != '<')
    return;
  LOG(INFO) << "[Watchdog] process received" << text;
  if (text.find(kPing) == 1) {
    LOG(INFO) << "[Watchdog] RECEIVED PING";
    std::lock_guard<std::mutex> lock(mutex_);
    grace_ = ping_grace_;
    last_arm_ = std::chrono::steady_clock::now();
    wakeup_.notify_all();
  } else if (text.find(kStart) == 1) {
    LOG(INFO) << "[Watchdog] RECEIVED START";
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    grace_ = ping_grace_;
    last_arm_ = std::chrono::steady_clock::now();
    wakeup_.notify_all();
  } else if (text.find(kStop) == 1) {
    LOG(INFO) << "[Watchdog] RECEIVED STOP";
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
  }
}

void Watchdog::threadLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    const auto now = std::chrono::steady_clock::now();
    auto wake = now + std::chrono::milliseconds(1000);
    if (armed_) {
      const double elapsed =
          static_cast<double>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_arm_).count()) /
          1000000000.0;
      if (elapsed > grace_) {
        armed_ = false;
        std::function<void()> expired = callback_;
        lock.unlock();
        LOG(WARNING) << "[Watchdog] elapsed!";
        if (expired)
          expired();
        lock.lock();
        continue;
      }
      // Wake just past the deadline rather than at the next whole tick.
      const auto deadline = last_arm_ +
                            std::chrono::nanoseconds(static_cast<int64_t>(grace_ * 1e9)) +
                            std::chrono::milliseconds(1);
      wake = std::min(wake, deadline);
    }
    wakeup_.wait_until(lock, wake);
  }
}
