// The watchdog's timer thread ticks once a second; texts re-arm it under the mutex.
#include "monitor/watchdog.h"

#include "common/logger.h"

const std::string Watchdog::kPing = "PING";
const std::string Watchdog::kStart = "START";
const std::string Watchdog::kStop = "STOP";

Watchdog::Watchdog(double pingGrace) : grace_(pingGrace), ping_grace_(pingGrace) {
  LOG(INFO) << "[Watchdog] ctor";
  last_arm_ = std::chrono::steady_clock::now();
  LOG(INFO) << "[Watchdog] starting thread";
  thread_ = std::thread(&Watchdog::threadLoop, this);
}

Watchdog::~Watchdog() {
  LOG(INFO) << "[Watchdog] ~dtor";
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stop_ = true;
  }
  stop_cv_.notify_all();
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
  } else if (text.find(kStart) == 1) {
    LOG(INFO) << "[Watchdog] RECEIVED START";
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    grace_ = ping_grace_;
    last_arm_ = std::chrono::steady_clock::now();
  } else if (text.find(kStop) == 1) {
    LOG(INFO) << "[Watchdog] RECEIVED STOP";
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
  }
}

void Watchdog::threadLoop() {
  while (!stop_) {
    std::function<void()> expired;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (armed_) {
        const double elapsed =
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - last_arm_)
                                    .count()) /
            1000000000.0;
        if (elapsed > grace_) {
          armed_ = false;
          expired = callback_;
          lock.unlock();
          LOG(WARNING) << "[Watchdog] elapsed!";
          if (expired)
            expired();
        }
      }
    }
    std::unique_lock<std::mutex> lock(stop_mutex_);
    stop_cv_.wait_for(lock, std::chrono::milliseconds(1000), [this] { return stop_.load(); });
  }
}
