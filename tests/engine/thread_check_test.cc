// The thread checks: silent on their own thread; anywhere else, as the build chose, one
// line and an abort, or one line per check and the call goes on.
#include "engine/thread_check.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "engine/thread_registry.h"

namespace {

int gCalls = 0;

void uiOnly() {
  CEF_REQUIRE_UI_THREAD();
  ++gCalls;
}

void ioOnly() {
  CEF_REQUIRE_IO_THREAD();
  ++gCalls;
}

void rendererOnly() {
  CEF_REQUIRE_RENDERER_THREAD();
  ++gCalls;
}

// A UI-only call made from a thread of its own.
void uiOnlyFromWorker() {
  std::thread([] { uiOnly(); }).join();
}

// The test thread plays the UI thread on a context of its own; TID_IO and TID_RENDERER
// stay unbound.
class ThreadCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    context_ = g_main_context_new();
    ASSERT_TRUE(engine::bindThread(TID_UI, context_));
    gCalls = 0;
  }
  void TearDown() override {
    engine::unbindThread(TID_UI);
    g_main_context_unref(context_);
  }
  GMainContext* context_ = nullptr;
};

TEST_F(ThreadCheckTest, BuildDecidesWhetherAFailedCheckAborts) {
  EXPECT_EQ(engine::threadChecksFatal(), VELKOR_TEST_EXPECT_FATAL != 0);
}

TEST_F(ThreadCheckTest, SilentOnItsOwnThread) {
  ::testing::internal::CaptureStderr();
  uiOnly();
  uiOnly();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(gCalls, 2);
}

struct OffThreadCase {
  const char* name;
  std::function<void()> call;
  const char* line;  // regular expression of the line written
};

const OffThreadCase kOffThreadCases[] = {
    {"ui check on another thread", uiOnlyFromWorker,
     R"(\[engine ERROR\] \[ThreadCheck\] uiOnly must run on TID_UI \(.*thread_check_test\.cc:[0-9]+\))"},
    {"io check while no I/O thread runs", ioOnly,
     R"(\[engine ERROR\] \[ThreadCheck\] ioOnly must run on TID_IO \(.*thread_check_test\.cc:[0-9]+\))"},
    {"renderer check in the browser process", rendererOnly,
     R"(\[engine ERROR\] \[ThreadCheck\] rendererOnly must run on TID_RENDERER \(.*thread_check_test\.cc:[0-9]+\))"},
};

TEST_F(ThreadCheckTest, OffItsThreadAbortsOrLogsOncePerCheck) {
  for (const OffThreadCase& c : kOffThreadCases) {
    SCOPED_TRACE(c.name);
    if (engine::threadChecksFatal()) {
      EXPECT_DEATH(c.call(), c.line);
      continue;
    }
    gCalls = 0;
    ::testing::internal::CaptureStderr();
    c.call();
    c.call();
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(written, ::testing::internal::RE(c.line)))
        << written;
    EXPECT_EQ(written.find('\n'), written.size() - 1) << "one line only: " << written;
    EXPECT_EQ(gCalls, 2) << "the call goes on";
  }
}

}  // namespace
