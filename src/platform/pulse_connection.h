// One client connection to the sound server (PulseAudio, or PipeWire's PulseAudio
// server) over libpulse's threaded main loop: the loop runs on a thread of its own, and
// any thread may use the context while it holds the connection's lock. Shared by the
// volume control and by audio playback.
//
// Lifecycle: construct, connect() once; the destructor disconnects and stops the loop's
// thread. Never destroy the connection, or call connect(), from one of libpulse's
// callbacks (they run on the loop's thread).
#pragma once

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

#include <string>

namespace platform {

class PulseConnection {
 public:
  PulseConnection();
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Connects to the user's server ($PULSE_SERVER, else the socket in $XDG_RUNTIME_DIR)
  // as `clientName`, never starting a server of its own, and blocks until the connection
  // is ready or has failed. False with `error` set when there is no server to talk to.
  bool connect(const std::string& clientName, std::string& error);

  // True while the connection is ready.
  bool ready() const;

  // The context and loop, for libpulse calls made under Lock.
  pa_context* context() const { return context_; }
  pa_threaded_mainloop* mainloop() const { return mainloop_; }

  // Holds the loop's lock for one scope: every pa_context_* / pa_stream_* call outside
  // libpulse's own callbacks needs it. Not recursive.
  class Lock {
   public:
    explicit Lock(const PulseConnection& connection) : mainloop_(connection.mainloop_) {
      pa_threaded_mainloop_lock(mainloop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
  };

  // With the lock held: waits until `operation` has finished (its callback is expected
  // to call signal()), then releases it. False when the operation was null, was
  // cancelled or the connection broke meanwhile; `error` then holds the reason.
  bool await(pa_operation* operation, std::string& error);

  // Wakes a thread blocked in await() or waitFor(); for libpulse callbacks.
  void signal() const;

  // With the lock held: blocks in the loop's wait until `done` returns true or the
  // connection is no longer ready. Returns `done`'s last value.
  template <typename Done>
  bool waitFor(Done done) {
    while (!done()) {
      if (!ready())
        return false;
      pa_threaded_mainloop_wait(mainloop_);
    }
    return true;
  }

  // The context's last error as text.
  std::string lastError() const;

 private:
  static void onStateChanged(pa_context* context, void* self);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

}  // namespace platform
