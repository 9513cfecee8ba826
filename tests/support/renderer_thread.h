// A thread of the test running its own GLib main loop, bound as the engine's renderer
// thread, for code that posts to TID_RENDERER without a web process.
#pragma once

#include <glib.h>

#include <future>
#include <thread>

#include "engine/thread_registry.h"

namespace velkor::test {

class RendererThread {
 public:
  RendererThread() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      loop_ = g_main_loop_new(context, FALSE);
      engine::bindThread(TID_RENDERER, context);
      ready.set_value();
      g_main_loop_run(loop_);
      engine::unbindThread(TID_RENDERER);
      g_main_context_pop_thread_default(context);
      g_main_loop_unref(loop_);
      g_main_context_unref(context);
    });
    ready.get_future().wait();
  }
  ~RendererThread() { stop(); }
  RendererThread(const RendererThread&) = delete;
  RendererThread& operator=(const RendererThread&) = delete;

  // Ends the loop and joins the thread; later calls do nothing.
  void stop() {
    if (!thread_.joinable())
      return;
    g_main_loop_quit(loop_);
    thread_.join();
  }

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
};

}  // namespace velkor::test
