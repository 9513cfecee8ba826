#include "engine/cef_task.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/thread_registry.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> gTasksAlive{0};

class RecordingTask : public CefTask {
 public:
  RecordingTask(std::vector<int>* log, int value) : log_(log), value_(value) { ++gTasksAlive; }
  ~RecordingTask() override { --gTasksAlive; }
  void Execute() override { log_->push_back(value_); }

 private:
  std::vector<int>* log_;
  int value_;
  IMPLEMENT_REFCOUNTING(RecordingTask);
};

// The test thread plays the UI thread on a context of its own.
class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = g_main_context_new();
    ASSERT_TRUE(engine::bindThread(TID_UI, context_));
  }
  void TearDown() override {
    engine::stopIoThread();
    engine::unbindThread(TID_UI);
    g_main_context_unref(context_);
    EXPECT_EQ(gTasksAlive.load(), 0);
  }

  // Iterates the UI context until `done` holds; false after a generous safety limit.
  template <typename Pred>
  bool runUntil(Pred done) {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (Clock::now() > limit)
        return false;
      g_main_context_iteration(context_, TRUE);
    }
    return true;
  }

  // Runs the UI context for `ms` milliseconds.
  void runFor(int ms) {
    bool over = false;
    GSource* timer = g_timeout_source_new(ms);
    g_source_set_callback(
        timer,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &over, nullptr);
    g_source_attach(timer, context_);
    g_source_unref(timer);
    runUntil([&] { return over; });
  }

  GMainContext* context_ = nullptr;
};

TEST_F(TaskTest, TasksRunInPostOrderAfterThePost) {
  std::vector<int> log;
  for (int i = 0; i < 50; ++i) {
    if (i % 2)
      ASSERT_TRUE(CefPostTask(TID_UI, new RecordingTask(&log, i)));
    else
      ASSERT_TRUE(CefPostTask(TID_UI, [&log, i] { log.push_back(i); }));
  }
  EXPECT_TRUE(log.empty());
  ASSERT_TRUE(runUntil([&] { return log.size() == 50; }));
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(log[i], i);
}

TEST_F(TaskTest, TaskPostedFromATaskRunsAfterTheOnesAlreadyQueued) {
  std::vector<int> log;
  CefPostTask(TID_UI, [&] {
    log.push_back(1);
    CefPostTask(TID_UI, [&] { log.push_back(3); });
    log.push_back(2);
  });
  CefPostTask(TID_UI, [&] { log.push_back(10); });
  ASSERT_TRUE(runUntil([&] { return log.size() == 4; }));
  EXPECT_EQ(log, (std::vector<int>{1, 2, 10, 3}));
}

TEST_F(TaskTest, DelayedTasksRunAfterTheirDelay) {
  std::vector<int> log;
  const auto start = Clock::now();
  Clock::time_point ran60, ran20;
  ASSERT_TRUE(CefPostDelayedTask(
      TID_UI,
      [&] {
        log.push_back(60);
        ran60 = Clock::now();
      },
      60));
  ASSERT_TRUE(CefPostDelayedTask(
      TID_UI,
      [&] {
        log.push_back(20);
        ran20 = Clock::now();
      },
      int64_t{20}));
  ASSERT_TRUE(CefPostDelayedTask(TID_UI, new RecordingTask(&log, 0), 0));
  ASSERT_TRUE(CefPostDelayedTask(TID_UI, new RecordingTask(&log, -1), -5));
  ASSERT_TRUE(runUntil([&] { return log.size() == 4; }));
  EXPECT_EQ(log, (std::vector<int>{0, -1, 20, 60}));
  EXPECT_GE(ran20 - start, std::chrono::milliseconds(20));
  EXPECT_GE(ran60 - start, std::chrono::milliseconds(60));
}

TEST_F(TaskTest, CurrentlyOnOnlyOnTheBoundThread) {
  EXPECT_TRUE(CefCurrentlyOn(TID_UI));
  EXPECT_FALSE(CefCurrentlyOn(TID_IO));
  EXPECT_FALSE(CefCurrentlyOn(TID_RENDERER));
  bool onUiElsewhere = true;
  std::thread([&] { onUiElsewhere = CefCurrentlyOn(TID_UI); }).join();
  EXPECT_FALSE(onUiElsewhere);
}

TEST_F(TaskTest, CrossThreadRoundTripThroughTheIoThread) {
  ASSERT_TRUE(engine::startIoThread());
  ASSERT_TRUE(engine::startIoThread());  // already running
  std::atomic<bool> onIo{false}, uiOnIo{true};
  bool back = false, backOnUi = false;
  ASSERT_TRUE(CefPostTask(TID_IO, [&] {
    onIo = CefCurrentlyOn(TID_IO);
    uiOnIo = CefCurrentlyOn(TID_UI);
    CefPostTask(TID_UI, [&] {
      backOnUi = CefCurrentlyOn(TID_UI) && !CefCurrentlyOn(TID_IO);
      back = true;
    });
  }));
  ASSERT_TRUE(runUntil([&] { return back; }));
  EXPECT_TRUE(onIo);
  EXPECT_FALSE(uiOnIo);
  EXPECT_TRUE(backOnUi);

  // The I/O thread's own context is the thread-default there, for sources created there.
  GMainContext* io = engine::threadContext(TID_IO);
  ASSERT_NE(io, nullptr);
  std::atomic<bool> isDefault{false};
  CefPostTask(TID_IO, [&] {
    isDefault = g_main_context_get_thread_default() == io;
    CefPostTask(TID_UI, [&] { back = false; });
  });
  ASSERT_TRUE(runUntil([&] { return !back; }));
  EXPECT_TRUE(isDefault);
  g_main_context_unref(io);
}

TEST_F(TaskTest, PostsFromManyThreadsKeepEachPostersOrder) {
  constexpr int kThreads = 4, kEach = 500;
  std::mutex mutex;
  std::vector<int> seen[kThreads];
  std::atomic<int> total{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        CefPostTask(TID_UI, [&, t, i] {
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  ASSERT_TRUE(runUntil([&] { return total == kThreads * kEach; }));
  for (auto& p : posters)
    p.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t(kEach));
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(seen[t][i], i);
  }
}

TEST_F(TaskTest, PostsFailWhenTheThreadIsNotRunning) {
  std::vector<int> log;
  EXPECT_FALSE(CefPostTask(TID_RENDERER, new RecordingTask(&log, 1)));
  EXPECT_FALSE(CefPostTask(TID_IO, [] {}));
  EXPECT_FALSE(CefPostDelayedTask(
      TID_IO, [] {}, 10));
  EXPECT_FALSE(CefPostTask(TID_UI, CefRefPtr<CefTask>()));
  EXPECT_FALSE(CefPostTask(TID_UI, std::function<void()>()));
  EXPECT_FALSE(CefPostTask(static_cast<CefThreadId>(7), [] {}));
  EXPECT_FALSE(engine::bindThread(TID_UI, context_));  // already bound
  EXPECT_FALSE(engine::bindThread(TID_RENDERER, nullptr));
  EXPECT_EQ(engine::threadContext(TID_RENDERER), nullptr);
  EXPECT_EQ(gTasksAlive.load(), 0);  // refused tasks are released
}

TEST_F(TaskTest, UnbindDropsPendingTasksAndLaterPostsFail) {
  std::vector<int> log;
  ASSERT_TRUE(CefPostTask(TID_UI, new RecordingTask(&log, 1)));
  ASSERT_TRUE(CefPostDelayedTask(TID_UI, new RecordingTask(&log, 2), 10));
  EXPECT_EQ(gTasksAlive.load(), 2);
  engine::unbindThread(TID_UI);
  EXPECT_EQ(gTasksAlive.load(), 0);
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  EXPECT_FALSE(CefPostTask(TID_UI, new RecordingTask(&log, 3)));
  runFor(30);
  EXPECT_TRUE(log.empty());

  // The id can be bound again, and works as before.
  ASSERT_TRUE(engine::bindThread(TID_UI, context_));
  ASSERT_TRUE(CefPostTask(TID_UI, new RecordingTask(&log, 4)));
  ASSERT_TRUE(runUntil([&] { return !log.empty(); }));
  EXPECT_EQ(log, std::vector<int>{4});
}

TEST_F(TaskTest, UnbindFromInsideATaskStopsTheRest) {
  std::vector<int> log;
  CefPostTask(TID_UI, [&] {
    log.push_back(1);
    engine::unbindThread(TID_UI);
    log.push_back(CefPostTask(TID_UI, [] {}) ? 99 : 2);
  });
  CefPostTask(TID_UI, new RecordingTask(&log, 3));
  ASSERT_TRUE(runUntil([&] { return log.size() == 2; }));
  runFor(20);
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
  ASSERT_TRUE(engine::bindThread(TID_UI, context_));  // for TearDown
}

std::atomic<std::thread::id> gHookThread;
void recordHookThread() {
  gHookThread = std::this_thread::get_id();
}

TEST_F(TaskTest, TheIoThreadRunsTheThreadStartHookFirst) {
  engine::setThreadStartHook(recordHookThread);
  ASSERT_TRUE(engine::startIoThread());
  std::atomic<bool> hookRanHere{false};
  bool done = false;
  ASSERT_TRUE(CefPostTask(TID_IO, [&] {
    hookRanHere = gHookThread.load() == std::this_thread::get_id();
    CefPostTask(TID_UI, [&] { done = true; });
  }));
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_TRUE(hookRanHere);
  engine::stopIoThread();
  engine::setThreadStartHook(nullptr);
}

TEST_F(TaskTest, StoppingTheIoThreadDropsWaitingTasksAndRestartWorks) {
  ASSERT_TRUE(engine::startIoThread());
  std::atomic<int> ran{0};
  std::vector<int> unused;
  ASSERT_TRUE(CefPostDelayedTask(TID_IO, new RecordingTask(&unused, 1), 60000));
  ASSERT_TRUE(CefPostTask(TID_IO, [&] { ++ran; }));
  engine::stopIoThread();
  EXPECT_EQ(gTasksAlive.load(), 0);
  EXPECT_FALSE(CefPostTask(TID_IO, [&] { ++ran; }));
  EXPECT_FALSE(CefCurrentlyOn(TID_IO));
  EXPECT_LE(ran.load(), 1);
  engine::stopIoThread();  // not running: nothing happens

  ASSERT_TRUE(engine::startIoThread());
  bool done = false;
  ASSERT_TRUE(CefPostTask(TID_IO, [&] { CefPostTask(TID_UI, [&] { done = true; }); }));
  ASSERT_TRUE(runUntil([&] { return done; }));
}

TEST_F(TaskTest, StopRightAfterStartDoesNotHang) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(engine::startIoThread());
    engine::stopIoThread();
  }
}

}  // namespace
