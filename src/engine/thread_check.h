// Checked thread rules: CEF_REQUIRE_UI_THREAD(), CEF_REQUIRE_IO_THREAD() and
// CEF_REQUIRE_RENDERER_THREAD() open a handler or manager entry that must run on one
// named thread. A call from any other thread is a programmer error: the build option
// VELKOR_THREAD_CHECKS_FATAL (on by default) makes it abort the process after one log
// line; with the option off the line is written once per check and the call goes on.
// Usable from any thread.
#pragma once

#include <atomic>

#include "engine/cef_task.h"

namespace engine {

// Reports that `function` (at `file`:`line`) ran off thread `threadId`. Aborts when
// thread checks are fatal; otherwise writes the error line unless `reported` was
// already set, sets it and returns.
void threadCheckFailed(CefThreadId threadId,
                       const char* function,
                       const char* file,
                       int line,
                       std::atomic<bool>& reported);

// True when this build aborts on a failed thread check.
bool threadChecksFatal();

}  // namespace engine

#define ENGINE_REQUIRE_THREAD(threadId)                                   \
  do {                                                                    \
    if (!CefCurrentlyOn(threadId)) {                                      \
      static std::atomic<bool> engineThreadCheckReported{false};          \
      ::engine::threadCheckFailed(threadId, __func__, __FILE__, __LINE__, \
                                  engineThreadCheckReported);             \
    }                                                                     \
  } while (0)

#define CEF_REQUIRE_UI_THREAD() ENGINE_REQUIRE_THREAD(TID_UI)
#define CEF_REQUIRE_IO_THREAD() ENGINE_REQUIRE_THREAD(TID_IO)
#define CEF_REQUIRE_RENDERER_THREAD() ENGINE_REQUIRE_THREAD(TID_RENDERER)
