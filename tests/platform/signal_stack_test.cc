// Alternate signal stacks of the threads our code starts.
#include "platform/signal_stack.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

using platform::SignalStack;

stack_t currentStack() {
  // With a null first argument sigaltstack changes nothing and only reports the calling thread's
  // stack, so this must run on the thread being examined.
  stack_t current = {};
  sigaltstack(nullptr, &current);
  return current;
}

TEST(SignalStackTest, ThreadsFromStartThreadHaveOneOthersDoNot) {
  // Starts as true, the opposite of the expected answer, so the check fails if the thread never
  // sets it.
  bool plain = true;
  std::thread([&] { plain = SignalStack::hasOne(); }).join();
  EXPECT_FALSE(plain);  // a new thread has none of its own

  bool started = false;
  size_t size = 0;
  platform::startThread([&] {
    started = SignalStack::hasOne();
    // Read inside the thread, as the alternate stack belongs to the thread; the join makes the
    // value visible here.
    size = currentStack().ss_size;
  }).join();
  EXPECT_TRUE(started);
  EXPECT_GE(size, 64u * 1024);
}

TEST(SignalStackTest, StartThreadPassesArgumentsAndMemberFunctions) {
  struct Worker {
    int seen = 0;
    // The unique_ptr cannot be copied, so this compiles only if startThread moves its arguments
    // through to the call. 40 + 2 gives the 42 checked below.
    void run(int value, std::unique_ptr<int> owned) { seen = value + *owned; }
  } worker;
  platform::startThread(&Worker::run, &worker, 40, std::make_unique<int>(2)).join();
  EXPECT_EQ(worker.seen, 42);
}

TEST(SignalStackTest, AStackTheThreadAlreadyHasIsKept) {
  // Declared outside the thread, so the memory outlives every use of it as a signal stack.
  std::vector<char> own(128 * 1024);
  void* before = nullptr;
  void* after = nullptr;
  std::thread([&] {
    stack_t alt = {};
    alt.ss_sp = own.data();
    alt.ss_size = own.size();
    // A failed ASSERT leaves only the lambda. Both pointers then stay null and the comparisons
    // after the join fail as well.
    ASSERT_EQ(sigaltstack(&alt, nullptr), 0);
    before = currentStack().ss_sp;
    SignalStack::ensureForThisThread();
    // The second call shows that repeating it is harmless: the thread's own stack must still be
    // the one in place.
    SignalStack::ensureForThisThread();
    after = currentStack().ss_sp;
    stack_t off = {};
    // Takes the stack out of use before the thread ends, so the kernel no longer refers to the
    // vector's memory.
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }).join();
  EXPECT_EQ(before, own.data());
  EXPECT_EQ(after, own.data());
}

// A thread the programs start some other way would have no stack for the crash handler.
TEST(SignalStackTest, TheProgramsStartEveryThreadThroughStartThread) {
  const std::filesystem::path src = velkor::test::sourceDir() / "src";
  ASSERT_TRUE(std::filesystem::is_directory(src)) << src;
  // The helper itself, and the engine, which runs its thread-start hook instead.
  const std::vector<std::string> allowed = {"platform/signal_stack.h", "engine/thread_registry.cc"};
  const char* starts[] = {"std::thread(", "std::thread>(",    "std::jthread",  "std::async(",
                          "g_thread_new", "g_thread_try_new", "pthread_create"};
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cc" && ext != ".h"))
      continue;
    // Counted before the allowed files are skipped, so the total covers every source file found.
    ++files;
    const std::string relative = std::filesystem::relative(entry.path(), src).string();
    if (std::find(allowed.begin(), allowed.end(), relative) != allowed.end())
      continue;
    std::ifstream in(entry.path());
    const std::string text(std::istreambuf_iterator<char>(in), {});
    for (const char* start : starts) {
      // Resumes one character on, so each occurrence is reported. In the exception below, 13 is
      // the length of "std::thread>(" and 22 that of "platform::startThread("; the wrapped call
      // must follow the bracket directly.
      for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
        // startThread(...) wrapped in make_unique<std::thread>(...) is fine.
        if (std::string(start) == "std::thread>(" &&
            text.compare(at + 13, 22, "platform::startThread(") == 0)
          continue;
        ADD_FAILURE() << relative << " starts a thread with " << start
                      << " instead of platform::startThread";
      }
    }
  }
  // Guards against a walk that finds hardly any sources and would pass without having checked
  // anything.
  EXPECT_GT(files, 100);
}

}  // namespace
