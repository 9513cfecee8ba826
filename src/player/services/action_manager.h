// ActionManager: the remote actions of cef.system.executeAction. An "exec" action runs
// its script with /bin/sh and resolves the page's promise with the ends of the script's
// output; a script that starts with one of the test words crashes or hangs a chosen part
// of the player instead, to try out the crash and stall handling.
//
// Web process. Entries and settlements run on TID_RENDERER; a script runs on a thread
// of its own, so that the page and the watchdog pings go on meanwhile, and its result
// is posted back to TID_RENDERER. The table of running actions is TID_RENDERER only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/cef_ref.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_value.h"

class ActionManager {
 public:
  // Bytes kept from the end of each output stream.
  static constexpr size_t kOutputLimit = 32766;
  // Longest run of a script before its process group is killed.
  static constexpr int kTimeLimitMs = 600000;
  // Environment variable that shortens the time limit (milliseconds, 1 to kTimeLimitMs);
  // only tests set it.
  static constexpr char kTimeLimitVariable[] = "VELKOR_ACTION_TIME_LIMIT_MS";

  // TID_RENDERER: carries out `action` (the page's object) for the promise `requestId`
  // of `context`. Rejects "unsupported-action" for an action without "t" or whose "t"
  // is not "exec", and "missing-script" for one without "script".
  static void execAction(CefRefPtr<CefV8Value> action,
                         uint64_t requestId,
                         CefRefPtr<CefV8Context> context);

  // TID_RENDERER: resolves `requestId` with {success, code, stdout, stderr} built in
  // `context`; nothing when the context is gone.
  static void sendResult(uint64_t requestId,
                         bool success,
                         int code,
                         const std::string& out,
                         const std::string& err,
                         CefRefPtr<CefV8Context> context);
};

// The end of `text` in at most `limit` bytes, starting at a character boundary: the text
// itself when it fits, else its last `limit` bytes without the leading continuation
// bytes (up to three bytes shorter).
std::string truncateUtf8Tail(const std::string& text, size_t limit);
