// Task runners over GLib main contexts. Each bound thread id has a Runner: a FIFO of
// ready tasks drained by one source on the context (woken with g_source_set_ready_time,
// which is safe from any thread), plus one timeout source per delayed task. Unbinding
// destroys the sources and drops what has not run. The registry and each runner are
// guarded by their own mutex; tasks always run outside both.
#include "engine/thread_registry.h"

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/engine_log.h"

namespace {

// The GLib references are dropped by unbindThread, never by the destructor: the last
// RunnerRef may go inside a GLib callback-data release, where calling back into GLib is
// not safe.
struct Runner {
  std::mutex mutex;
  GMainContext* context = nullptr;  // owned reference while open
  GSource* dispatch = nullptr;      // owned reference while open
  std::thread::id thread;
  bool open = true;
  std::deque<CefRefPtr<CefTask>> ready;
  std::map<GSource*, CefRefPtr<CefTask>> delayed;  // owned source references
};

using RunnerRef = std::shared_ptr<Runner>;

constexpr int kThreadCount = 3;

struct Registry {
  std::mutex mutex;
  RunnerRef runners[kThreadCount];
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: posts may come during exit
  return *r;
}

RunnerRef runnerFor(CefThreadId id) {
  if (id < 0 || id >= kThreadCount)
    return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.runners[id];
}

void deleteRunnerRef(gpointer data) {
  auto* ref = static_cast<RunnerRef*>(data);
  // GLib already orders this after the source's last dispatch, with a lock that thread
  // checkers cannot see; taking the runner's mutex makes the order visible to them.
  { std::lock_guard<std::mutex> fence((*ref)->mutex); }
  delete ref;
}

gboolean dispatchReady(GSource* source, GSourceFunc, gpointer data) {
  Runner& runner = **static_cast<RunnerRef*>(data);
  // Run only what was queued when this round began, so other sources get their turn.
  size_t count;
  {
    std::lock_guard<std::mutex> lock(runner.mutex);
    count = runner.ready.size();
  }
  for (size_t i = 0; i < count; ++i) {
    CefRefPtr<CefTask> task;
    {
      std::lock_guard<std::mutex> lock(runner.mutex);
      if (!runner.open || runner.ready.empty())
        break;
      task = std::move(runner.ready.front());
      runner.ready.pop_front();
    }
    task->Execute();
  }
  std::lock_guard<std::mutex> lock(runner.mutex);
  if (runner.open)
    g_source_set_ready_time(source, runner.ready.empty() ? -1 : 0);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kDispatchFuncs = {nullptr, nullptr, dispatchReady, nullptr, nullptr, nullptr};

gboolean runDelayed(gpointer data) {
  Runner& runner = **static_cast<RunnerRef*>(data);
  GSource* source = g_main_current_source();
  CefRefPtr<CefTask> task;
  {
    std::lock_guard<std::mutex> lock(runner.mutex);
    auto it = runner.delayed.find(source);
    if (it == runner.delayed.end())
      return G_SOURCE_REMOVE;
    task = std::move(it->second);
    runner.delayed.erase(it);
    g_source_unref(source);  // the map's reference; GLib keeps its own while dispatching
  }
  if (task)
    task->Execute();
  return G_SOURCE_REMOVE;
}

bool post(CefThreadId id, CefRefPtr<CefTask> task, int64_t delayMs) {
  if (!task)
    return false;
  RunnerRef runner = runnerFor(id);
  if (!runner)
    return false;
  std::lock_guard<std::mutex> lock(runner->mutex);
  if (!runner->open)
    return false;
  if (delayMs <= 0) {
    runner->ready.push_back(std::move(task));
    g_source_set_ready_time(runner->dispatch, 0);
    return true;
  }
  const guint interval = delayMs > G_MAXUINT ? G_MAXUINT : static_cast<guint>(delayMs);
  GSource* source = g_timeout_source_new(interval);
  g_source_set_static_name(source, "engine delayed task");
  g_source_set_callback(source, runDelayed, new RunnerRef(runner), deleteRunnerRef);
  runner->delayed.emplace(source, std::move(task));
  g_source_attach(source, runner->context);
  return true;
}

class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(std::function<void()> closure) : closure_(std::move(closure)) {}
  void Execute() override { closure_(); }

 private:
  std::function<void()> closure_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

// The I/O thread. Guarded by its own mutex so start and stop do not interleave.
struct IoThread {
  std::mutex mutex;
  std::thread thread;
  GMainLoop* loop = nullptr;
};

std::atomic<void (*)()> g_threadStartHook{nullptr};

IoThread& ioThread() {
  static IoThread* t = new IoThread;
  return *t;
}

}  // namespace

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
  return post(threadId, std::move(task), 0);
}

bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64_t delayMs) {
  return post(threadId, std::move(task), delayMs);
}

bool CefPostTask(CefThreadId threadId, std::function<void()> closure) {
  if (!closure)
    return false;
  return post(threadId, new ClosureTask(std::move(closure)), 0);
}

bool CefPostDelayedTask(CefThreadId threadId, std::function<void()> closure, int64_t delayMs) {
  if (!closure)
    return false;
  return post(threadId, new ClosureTask(std::move(closure)), delayMs);
}

bool CefCurrentlyOn(CefThreadId threadId) {
  RunnerRef runner = runnerFor(threadId);
  if (!runner)
    return false;
  std::lock_guard<std::mutex> lock(runner->mutex);
  return runner->open && runner->thread == std::this_thread::get_id();
}

namespace engine {

bool bindThread(CefThreadId threadId, GMainContext* context) {
  if (threadId < 0 || threadId >= kThreadCount || !context)
    return false;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.runners[threadId])
    return false;
  auto runner = std::make_shared<Runner>();
  runner->context = g_main_context_ref(context);
  runner->thread = std::this_thread::get_id();
  runner->dispatch = g_source_new(&kDispatchFuncs, sizeof(GSource));
  g_source_set_static_name(runner->dispatch, "engine task queue");
  g_source_set_callback(runner->dispatch, nullptr, new RunnerRef(runner), deleteRunnerRef);
  g_source_attach(runner->dispatch, context);
  r.runners[threadId] = std::move(runner);
  return true;
}

void unbindThread(CefThreadId threadId) {
  if (threadId < 0 || threadId >= kThreadCount)
    return;
  RunnerRef runner;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    runner = std::move(r.runners[threadId]);
  }
  if (!runner)
    return;
  std::deque<CefRefPtr<CefTask>> ready;
  std::map<GSource*, CefRefPtr<CefTask>> delayed;
  GSource* dispatch;
  GMainContext* context;
  {
    std::lock_guard<std::mutex> lock(runner->mutex);
    runner->open = false;
    ready.swap(runner->ready);
    delayed.swap(runner->delayed);
    dispatch = std::exchange(runner->dispatch, nullptr);
    context = std::exchange(runner->context, nullptr);
  }
  // A dispatch running on the context's thread keeps its own reference to the source.
  g_source_destroy(dispatch);
  g_source_unref(dispatch);
  for (auto& [source, task] : delayed) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_main_context_unref(context);
  // `ready` and `delayed` release their tasks here, unrun.
}

GMainContext* threadContext(CefThreadId threadId) {
  RunnerRef runner = runnerFor(threadId);
  if (!runner)
    return nullptr;
  std::lock_guard<std::mutex> lock(runner->mutex);
  return runner->open ? g_main_context_ref(runner->context) : nullptr;
}

void setThreadStartHook(void (*hook)()) {
  g_threadStartHook.store(hook);
}

bool startIoThread() {
  IoThread& io = ioThread();
  std::lock_guard<std::mutex> lock(io.mutex);
  if (io.loop)
    return true;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  // The thread reports through a promise, whose shared state outlives this frame.
  std::promise<bool> boundPromise;
  std::future<bool> boundFuture = boundPromise.get_future();
  io.thread = std::thread([context, loop, promise = std::move(boundPromise)]() mutable {
    if (auto hook = g_threadStartHook.load())
      hook();
    g_main_context_push_thread_default(context);
    const bool ok = bindThread(TID_IO, context);
    promise.set_value(ok);
    if (ok)
      g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  const bool bound = boundFuture.get();
  if (!bound) {
    io.thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    ENGINE_LOG(ERROR) << "[Engine] I/O thread id is already bound";
    return false;
  }
  g_main_context_unref(context);  // the loop keeps it
  io.loop = loop;
  return true;
}

void stopIoThread() {
  IoThread& io = ioThread();
  std::lock_guard<std::mutex> lock(io.mutex);
  if (!io.loop)
    return;
  unbindThread(TID_IO);
  // Quit from inside the loop: a quit that came before the thread entered
  // g_main_loop_run would be lost.
  GSource* quit = g_idle_source_new();
  g_source_set_static_name(quit, "engine I/O quit");
  g_source_set_callback(
      quit,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(io.loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  g_source_attach(quit, g_main_loop_get_context(io.loop));
  g_source_unref(quit);
  io.thread.join();
  g_main_loop_unref(io.loop);
  io.loop = nullptr;
}

}  // namespace engine
