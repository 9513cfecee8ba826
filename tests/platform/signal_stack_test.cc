// Alternate signal stacks of the threads our code starts.
#include "platform/signal_stack.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <vector>

namespace {

using platform::SignalStack;

stack_t currentStack() {
  stack_t current = {};
  sigaltstack(nullptr, &current);
  return current;
}

TEST(SignalStackTest, ThreadsFromStartThreadHaveOneOthersDoNot) {
  bool plain = true;
  std::thread([&] { plain = SignalStack::hasOne(); }).join();
  EXPECT_FALSE(plain);  // a new thread has none of its own

  bool started = false;
  size_t size = 0;
  platform::startThread([&] {
    started = SignalStack::hasOne();
    size = currentStack().ss_size;
  }).join();
  EXPECT_TRUE(started);
  EXPECT_GE(size, 64u * 1024);
}

TEST(SignalStackTest, StartThreadPassesArgumentsAndMemberFunctions) {
  struct Worker {
    int seen = 0;
    void run(int value, std::unique_ptr<int> owned) { seen = value + *owned; }
  } worker;
  platform::startThread(&Worker::run, &worker, 40, std::make_unique<int>(2)).join();
  EXPECT_EQ(worker.seen, 42);
}

TEST(SignalStackTest, AStackTheThreadAlreadyHasIsKept) {
  std::vector<char> own(128 * 1024);
  void* before = nullptr;
  void* after = nullptr;
  std::thread([&] {
    stack_t alt = {};
    alt.ss_sp = own.data();
    alt.ss_size = own.size();
    ASSERT_EQ(sigaltstack(&alt, nullptr), 0);
    before = currentStack().ss_sp;
    SignalStack::ensureForThisThread();
    SignalStack::ensureForThisThread();
    after = currentStack().ss_sp;
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }).join();
  EXPECT_EQ(before, own.data());
  EXPECT_EQ(after, own.data());
}

}  // namespace
