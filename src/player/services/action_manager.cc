// Scripts run through Process::runScript on a detached worker thread, bounded in time
// and in the output kept; the worker posts its result, before the run is cleaned up, to
// the renderer thread, which holds the page contexts of the running actions and settles
// the promises. The test words never leave the renderer thread: "__LOCKUP__" has to
// stall it.
#include "player/services/action_manager.h"

#include <stdlib.h>

#include <chrono>
#include <map>
#include <system_error>
#include <thread>

#include "common/logger.h"
#include "common/process.h"
#include "engine/cef_task.h"
#include "engine/cef_values.h"
#include "engine/thread_check.h"
#include "platform/signal_stack.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/message_names.h"
#include "player/services/shutdown_manager.h"

namespace {

constexpr char kUnsupportedAction[] = "unsupported-action";
constexpr char kMissingScript[] = "missing-script";
constexpr char kExecFailed[] = "exec-failed";

// The contexts of the actions whose scripts are running, by request id. TID_RENDERER.
std::map<uint64_t, CefRefPtr<CefV8Context>>& runningActions() {
  static auto* actions = new std::map<uint64_t, CefRefPtr<CefV8Context>>();
  return *actions;
}

std::string textOf(CefRefPtr<CefV8Value> action, const char* key) {
  CefRefPtr<CefV8Value> value = action->GetValue(key);
  return value && value->IsString() ? value->GetStringValue().ToString() : std::string();
}

bool beginsWith(const std::string& script, const char* word) {
  return script.find(word) == 0;
}

int timeLimitMs() {
  const char* text = getenv(ActionManager::kTimeLimitVariable);
  if (!text || !*text) {
    return ActionManager::kTimeLimitMs;
  }
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > ActionManager::kTimeLimitMs) {
    LOG(WARNING) << "[ActionManager] ignoring" << ActionManager::kTimeLimitVariable << text;
    return ActionManager::kTimeLimitMs;
  }
  LOG(WARNING) << "[ActionManager] script time limit set to" << value << "ms by"
               << ActionManager::kTimeLimitVariable;
  return static_cast<int>(value);
}

void sendToBrowser(const char* name, CefRefPtr<CefV8Context> context) {
  BrowserRendererIpcHelper::sendMessageToProcess(PID_BROWSER, name, CefListValue::Create(),
                                                 context->GetBrowser());
}

// TID_RENDERER: the end of a script run.
void finishScript(uint64_t requestId, bool ok, const std::string& out, const std::string& err) {
  CEF_REQUIRE_RENDERER_THREAD();
  auto& actions = runningActions();
  auto it = actions.find(requestId);
  if (it == actions.end()) {
    return;
  }
  CefRefPtr<CefV8Context> context = it->second;
  actions.erase(it);
  if (!ok) {
    LOG(WARNING) << "[ActionManager] execAction failed";
  }
  ActionManager::sendResult(requestId, ok, 0, truncateUtf8Tail(out, ActionManager::kOutputLimit),
                            truncateUtf8Tail(err, ActionManager::kOutputLimit), context);
}

}  // namespace

std::string truncateUtf8Tail(const std::string& text, size_t limit) {
  if (text.size() <= limit) {
    return text;
  }
  size_t start = text.size() - limit;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    ++start;
  }
  return text.substr(start);
}

void ActionManager::execAction(CefRefPtr<CefV8Value> action,
                               uint64_t requestId,
                               CefRefPtr<CefV8Context> context) {
  CEF_REQUIRE_RENDERER_THREAD();
  if (!action->HasValue("t")) {
    LOG(WARNING) << "[ActionManager] action without type";
    BrowserRendererIpcHelper::rejectRequest(requestId, kUnsupportedAction);
    return;
  }
  const std::string type = textOf(action, "t");
  LOG(INFO) << "[ActionManager] got action" << type;
  if (type != "exec") {
    LOG(WARNING) << "[ActionManager] unsupported action" << type;
    BrowserRendererIpcHelper::rejectRequest(requestId, kUnsupportedAction);
    return;
  }
  if (!action->HasValue("script")) {
    LOG(WARNING) << "[ActionManager] exec action without script";
    BrowserRendererIpcHelper::rejectRequest(requestId, kMissingScript);
    return;
  }
  const std::string script = textOf(action, "script");
  LOG(INFO) << "[ActionManager] exec script:" << script.size() << script;

  if (beginsWith(script, "__CRASH__") || beginsWith(script, "__CRASH_BROWSER__")) {
    sendResult(requestId, true, 0, "", "", context);
    sendToBrowser(messages::kCrash, context);
    return;
  }
  if (beginsWith(script, "__LOCKUP__")) {
    sendResult(requestId, true, 0, "", "", context);
    LOG(WARNING) << "[ActionManager] __LOCKUP__ triggered, blocking renderer main thread";
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
  }
  if (beginsWith(script, "__CRASH_RENDERER__")) {
    sendResult(requestId, true, 0, "", "", context);
    manager::crash();
  }
  if (beginsWith(script, "__CRASH_GPU__")) {
    sendResult(requestId, true, 0, "", "", context);
    sendToBrowser(messages::kCrashGpu, context);
    return;
  }
  if (beginsWith(script, "__HANG_GPU__")) {
    sendResult(requestId, true, 0, "", "", context);
    sendToBrowser(messages::kHangGpu, context);
    return;
  }

  LOG(INFO) << "[ActionManager] execAction" << script;
  runningActions()[requestId] = context;
  const Process::RunBounds bounds{timeLimitMs(), kOutputLimit + 1};
  try {
    platform::startThread([requestId, script, bounds] {
      std::string out, err;
      Process::runScript(script, out, err, bounds, nullptr, [&](bool ok) {
        if (!CefPostTask(TID_RENDERER, [requestId, ok, out = std::move(out), err = std::move(err)] {
              finishScript(requestId, ok, out, err);
            })) {
          LOG(ERROR) << "[ActionManager] failed to post the script result to the renderer thread";
        }
      });
    }).detach();
  } catch (const std::system_error& e) {
    LOG(ERROR) << "[ActionManager] cannot start a thread for the script:" << e.what();
    runningActions().erase(requestId);
    BrowserRendererIpcHelper::rejectRequest(requestId, kExecFailed);
  }
}

void ActionManager::sendResult(uint64_t requestId,
                               bool success,
                               int code,
                               const std::string& out,
                               const std::string& err,
                               CefRefPtr<CefV8Context> context) {
  CEF_REQUIRE_RENDERER_THREAD();
  if (!context || !context->IsValid() || !context->Enter()) {
    LOG(WARNING) << "[ActionManager] context gone, result of request" << requestId << "dropped";
    return;
  }
  CefRefPtr<CefV8Value> result = CefV8Value::CreateObject();
  result->SetValue("success", CefV8Value::CreateBool(success), V8_PROPERTY_ATTRIBUTE_NONE);
  result->SetValue("code", CefV8Value::CreateInt(code), V8_PROPERTY_ATTRIBUTE_NONE);
  result->SetValue("stdout", CefV8Value::CreateString(out), V8_PROPERTY_ATTRIBUTE_NONE);
  result->SetValue("stderr", CefV8Value::CreateString(err), V8_PROPERTY_ATTRIBUTE_NONE);
  context->Exit();
  BrowserRendererIpcHelper::resolveRequest(requestId, result);
}
