// The failure path of the thread checks. Whether it aborts is fixed by the build
// (VELKOR_THREAD_CHECKS_FATAL), so every program and test of one build behaves alike.
#include "engine/thread_check.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace engine {
namespace {

const char* threadName(CefThreadId threadId) {
  switch (threadId) {
    case TID_UI:
      return "TID_UI";
    case TID_IO:
      return "TID_IO";
    case TID_RENDERER:
      return "TID_RENDERER";
  }
  return "an unknown thread";
}

}  // namespace

bool threadChecksFatal() {
#if VELKOR_THREAD_CHECKS_FATAL
  return true;
#else
  return false;
#endif
}

void threadCheckFailed(CefThreadId threadId,
                       const char* function,
                       const char* file,
                       int line,
                       std::atomic<bool>& reported) {
  const bool fatal = threadChecksFatal();
  if (reported.exchange(true) && !fatal)
    return;
  // Written even when the engine's log is silenced: this is a fault, not a diagnostic.
  std::string text = "[engine ERROR] [ThreadCheck] ";
  text += function;
  text += " must run on ";
  text += threadName(threadId);
  text += " (";
  text += file;
  text += ":" + std::to_string(line) + ")\n";
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
  if (fatal)
    std::abort();
}

}  // namespace engine
