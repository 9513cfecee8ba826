// Lets a test's own thread stand for one of the engine's named threads: while the object
// lives, `id` is bound to the default main context and the constructing thread, so code
// whose entries check their thread (CEF_REQUIRE_UI_THREAD() and the like) runs in a test
// that does not start the engine. Make and destroy it on the same thread.
#pragma once

#include <glib.h>

#include "engine/thread_registry.h"

namespace velkor::test {

class BoundThread {
 public:
  explicit BoundThread(CefThreadId id)
      : id_(id), bound_(engine::bindThread(id, g_main_context_default())) {}
  ~BoundThread() {
    if (bound_)
      engine::unbindThread(id_);
  }
  BoundThread(const BoundThread&) = delete;
  BoundThread& operator=(const BoundThread&) = delete;

  // False when `id` was already bound.
  bool bound() const { return bound_; }

 private:
  CefThreadId id_;
  bool bound_;
};

}  // namespace velkor::test
