// Tasks and the engine's named threads. Each thread id stands for one GLib main context:
// TID_UI the GTK main loop of the browser process, TID_IO the engine's own I/O thread,
// TID_RENDERER the main loop of a web process. A posted task runs on that context's
// thread; posts to a thread that is not running fail and return false. The binding of
// ids to contexts is in engine/thread_registry.h. All functions here are thread-safe.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/cef_ref.h"

enum CefThreadId {
  TID_UI = 0,
  TID_IO = 1,
  TID_RENDERER = 2,
};

// A unit of work to run on one named thread. The engine holds a reference until the task
// has run, or drops it unrun when its thread stops first.
class CefTask : public virtual CefBaseRefCounted {
 public:
  // Runs the work, on the thread the task was posted to.
  virtual void Execute() = 0;
};

// Queues `task` on thread `threadId`. Tasks posted to one thread run in the order of
// their posts, each after the poster returns (never inside the call). False, with the
// task dropped, when the thread is not running or `task` is null.
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);

// Runs `task` on thread `threadId` once `delayMs` milliseconds have passed (a delay of
// 0 or less is a plain post). False when the thread is not running or `task` is null.
// A task still waiting when its thread stops is dropped unrun.
bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64_t delayMs);

// The same for a closure; false also for an empty function.
bool CefPostTask(CefThreadId threadId, std::function<void()> closure);
bool CefPostDelayedTask(CefThreadId threadId, std::function<void()> closure, int64_t delayMs);

// True when called on the thread bound to `threadId`; false on any other thread and
// when the id is not bound.
bool CefCurrentlyOn(CefThreadId threadId);
