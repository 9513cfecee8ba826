// The state callback only wakes the waiting thread; every decision is taken by the
// thread that waits, under the loop's lock.
#include "platform/pulse_connection.h"

#include <pulse/error.h>

namespace platform {

PulseConnection::PulseConnection() : mainloop_(pa_threaded_mainloop_new()) {}

PulseConnection::~PulseConnection() {
  if (!mainloop_)
    return;
  if (context_) {
    {
      Lock lock(*this);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    context_ = nullptr;
  }
  if (started_)
    pa_threaded_mainloop_stop(mainloop_);
  pa_threaded_mainloop_free(mainloop_);
}

void PulseConnection::onStateChanged(pa_context*, void* self) {
  static_cast<PulseConnection*>(self)->signal();
}

void PulseConnection::signal() const {
  pa_threaded_mainloop_signal(mainloop_, 0);
}

bool PulseConnection::ready() const {
  return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseConnection::lastError() const {
  if (!context_)
    return "no connection";
  return pa_strerror(pa_context_errno(context_));
}

bool PulseConnection::connect(const std::string& clientName, std::string& error) {
  if (!mainloop_) {
    error = "cannot create the main loop";
    return false;
  }
  if (context_) {
    error = "already connected";
    return false;
  }
  if (!started_) {
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
      error = "cannot start the main loop";
      return false;
    }
    started_ = true;
  }
  Lock lock(*this);
  context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), clientName.c_str());
  if (!context_) {
    error = "cannot create the context";
    return false;
  }
  pa_context_set_state_callback(context_, &PulseConnection::onStateChanged, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = lastError();
    return false;
  }
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY)
      return true;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      error = lastError();
      return false;
    }
    pa_threaded_mainloop_wait(mainloop_);
  }
}

bool PulseConnection::await(pa_operation* operation, std::string& error) {
  if (!operation) {
    error = lastError();
    return false;
  }
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && ready())
    pa_threaded_mainloop_wait(mainloop_);
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  if (!done) {
    pa_operation_cancel(operation);
    error = lastError();
  }
  pa_operation_unref(operation);
  return done;
}

}  // namespace platform
