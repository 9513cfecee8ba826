// Watchdog: the monitor's liveness timer for the player. Armed with a long grace at
// each launch, fed by the texts the player sends over the monitor pipe ("<PING",
// "<START", "<STOP"), and calling its callback once when the player has gone quiet.
// Thread-safety: arm/disarm/process may be called from any thread; the timer state is
// under one mutex and the callback runs on the watchdog's own thread outside it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class Watchdog {
 public:
  // The player's sign-of-life keywords; each text is "<" followed by one of them.
  static const std::string kPing;
  static const std::string kStart;
  static const std::string kStop;

  // Starts the checking thread, disarmed. `pingGrace` is the time a start or ping
  // text allows (60 s unless shortened for tests).
  explicit Watchdog(double pingGrace = 60.0);
  // Stops and joins the thread (waits for a running callback).
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Sets the expiry callback; called once by the owner before the first arm().
  void setCallback(std::function<void()> callback);
  // Arms with `grace` seconds from now. Monitor thread, at each launch.
  void arm(double grace);
  // Disarms. Monitor thread, after each player exit.
  void disarm();
  // Handles one text received from the pipe. Pipe read thread.
  void process(const std::string& text);

 private:
  // Body of the checking thread: expires when armed and quiet for longer than the grace.
  void threadLoop();

  std::thread thread_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_arm_;
  std::function<void()> callback_;
  double grace_ = 60.0;
  bool armed_ = false;
  std::atomic<bool> stop_{false};

  const double ping_grace_;
  // Wakes the thread when the deadline moves or stop_ is set; used with mutex_.
  std::condition_variable wakeup_;
};
