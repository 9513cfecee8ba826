// The web-process half of BrowserRendererIpcHelper: promise and callback tables, value
// conversion and the senders that take the browser from the current V8 context. The
// tables live on TID_RENDERER and are never touched from another thread.
#include <map>
#include <utility>
#include <vector>

#include "common/logger.h"
#include "engine/cef_task.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_value.h"
#include "player/renderer/browser_renderer_ipc_helper.h"

namespace BrowserRendererIpcHelper {

namespace {

struct PendingRequest {
  CefRefPtr<CefV8Value> promise;
  CefRefPtr<CefV8Context> context;
};

struct Tables {
  uint64_t nextRequestId = 0;
  std::map<uint64_t, PendingRequest> pendingRequests;
  uint64_t nextCallbackId = 0;
  std::map<uint64_t, CefRefPtr<CefV8Value>> storedCallbacks;
};

Tables& tables() {
  static Tables t;  // TID_RENDERER only
  return t;
}

// Settles the entry of `id` (already taken out of the table) or says why it cannot.
template <typename Settle>
void settle(uint64_t id, const char* caller, Settle&& how) {
  auto& pending = tables().pendingRequests;
  auto it = pending.find(id);
  if (it == pending.end()) {
    LOG(WARNING) << std::string("[BrowserRendererIpcHelper] ") + caller + " unknown id" << id;
    return;
  }
  PendingRequest entry = std::move(it->second);
  pending.erase(it);
  if (entry.promise && entry.context && entry.context->IsValid()) {
    entry.context->Enter();
    how(entry.promise);
    entry.context->Exit();
    return;
  }
  LOG(WARNING) << std::string("[BrowserRendererIpcHelper] ") + caller +
                      " stale promise/context for id"
               << id;
}

struct Conversion {
  std::vector<CefRefPtr<CefV8Value>> enclosing;  // the objects above the current value
  bool cyclic = false;
  bool tooDeep = false;
};

CefRefPtr<CefValue> convert(CefRefPtr<CefV8Value> value, Conversion& state) {
  CefRefPtr<CefValue> result = CefValue::Create();
  if (!value) {
    result->SetNull();
  } else if (value->IsBool()) {
    result->SetBool(value->GetBoolValue());
  } else if (value->IsInt()) {
    result->SetInt(value->GetIntValue());
  } else if (value->IsDouble()) {
    result->SetDouble(value->GetDoubleValue());
  } else if (value->IsString()) {
    result->SetString(value->GetStringValue());
  } else if (value->IsArray() || value->IsObject()) {
    for (const CefRefPtr<CefV8Value>& outer : state.enclosing) {
      if (outer->IsSame(value)) {
        state.cyclic = true;
        result->SetNull();
        return result;
      }
    }
    if (static_cast<int>(state.enclosing.size()) >= kMaxValueDepth) {
      state.tooDeep = true;
      result->SetNull();
      return result;
    }
    state.enclosing.push_back(value);
    if (value->IsArray()) {
      CefRefPtr<CefListValue> list = CefListValue::Create();
      const int length = value->GetArrayLength();
      for (int i = 0; i < length; ++i)
        list->SetValue(static_cast<size_t>(i), convert(value->GetValue(i), state));
      result->SetList(list);
    } else {
      CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
      std::vector<CefString> keys;
      value->GetKeys(keys);
      for (const CefString& key : keys)
        dictionary->SetValue(key, convert(value->GetValue(key), state));
      result->SetDictionary(dictionary);
    }
    state.enclosing.pop_back();
  } else {
    result->SetNull();
  }
  return result;
}

CefRefPtr<CefBrowser> currentBrowser() {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  return context ? context->GetBrowser() : nullptr;
}

}  // namespace

CefRefPtr<CefV8Value> createRequest(uint64_t& id) {
  if (!CefCurrentlyOn(TID_RENDERER)) {
    LOG(ERROR) << "[BrowserRendererIpcHelper] createRequest called from wrong thread";
    id = static_cast<uint64_t>(-1);
    return CefV8Value::CreateUndefined();
  }
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  CefRefPtr<CefV8Value> promise;
  if (context && context->Enter()) {
    promise = CefV8Value::CreatePromise();
    context->Exit();
  }
  Tables& t = tables();
  id = t.nextRequestId;
  t.nextRequestId = followingRequestId(t.nextRequestId);
  t.pendingRequests[id] = PendingRequest{promise, context};
  return promise;
}

void resolveRequest(uint64_t id, CefRefPtr<CefV8Value> value) {
  settle(id, "resolveRequest", [&](CefRefPtr<CefV8Value> promise) {
    promise->ResolvePromise(value ? value : CefV8Value::CreateUndefined());
  });
}

void rejectRequest(uint64_t id, const std::string& reason) {
  settle(id, "rejectRequest",
         [&](CefRefPtr<CefV8Value> promise) { promise->RejectPromise(reason); });
}

void clearRequests() {
  // Rejections may run page script, which may make new requests: work on a moved table.
  std::map<uint64_t, PendingRequest> pending = std::exchange(tables().pendingRequests, {});
  LOG(INFO) << "[BrowserRendererIpcHelper] clearRequests - rejecting" << pending.size()
            << "pending requests";
  for (auto& [id, entry] : pending) {
    if (!entry.promise || !entry.context || !entry.context->IsValid())
      continue;
    entry.context->Enter();
    entry.promise->RejectPromise(RequestError::kContextReleased);
    entry.context->Exit();
  }
}

int64_t storeCallback(CefRefPtr<CefV8Value> function) {
  if (!CefCurrentlyOn(TID_RENDERER)) {
    LOG(ERROR) << "[BrowserRendererIpcHelper] storeCallback called from wrong thread";
    return -1;
  }
  Tables& t = tables();
  const uint64_t id = t.nextCallbackId++;
  t.storedCallbacks[id] = function;
  return static_cast<int64_t>(id);
}

void executeCallback(int64_t id, CefRefPtr<CefV8Value> value, CefRefPtr<CefV8Context> context) {
  auto& stored = tables().storedCallbacks;
  auto it = stored.find(static_cast<uint64_t>(id));
  if (it == stored.end() || !it->second || !it->second->IsFunction()) {
    LOG(WARNING) << "[BrowserRendererIpcHelper] executeCallback id does not map to function" << id;
    return;
  }
  CefRefPtr<CefV8Value> function = it->second;  // the call may erase the entry
  invokeFunction(function, {value ? value : CefV8Value::CreateUndefined()}, context);
}

void eraseCallback(int64_t id) {
  tables().storedCallbacks.erase(static_cast<uint64_t>(id));
}

void clearCallbacks() {
  std::map<uint64_t, CefRefPtr<CefV8Value>> stored = std::exchange(tables().storedCallbacks, {});
  LOG(INFO) << "[BrowserRendererIpcHelper] clearCallbacks - clearing" << stored.size()
            << "stored callbacks";
}

void invokeFunction(CefRefPtr<CefV8Value> function,
                    const CefV8ValueList& arguments,
                    CefRefPtr<CefV8Context> context) {
  if (!function || !function->ExecuteFunctionWithContext(context, nullptr, arguments))
    LOG(ERROR) << "error executing callback";
}

bool isContextValid(CefRefPtr<CefV8Context> context) {
  if (!context) {
    LOG(WARNING) << "[BrowserRendererIpcHelper] context is null";
    return false;
  }
  if (!context->IsValid()) {
    LOG(WARNING) << "[BrowserRendererIpcHelper] context is invalid";
    return false;
  }
  if (!context->GetBrowser()) {
    LOG(WARNING) << "[BrowserRendererIpcHelper] browser is null";
    return false;
  }
  CefRefPtr<CefFrame> frame = context->GetFrame();
  if (!frame || !frame->IsValid()) {
    LOG(WARNING) << "[BrowserRendererIpcHelper] frame is null or invalid";
    return false;
  }
  return true;
}

CefRefPtr<CefValue> toCefValue(CefRefPtr<CefV8Value> value) {
  Conversion state;
  CefRefPtr<CefValue> result = convert(value, state);
  if (state.cyclic) {
    LOG(ERROR) << "[BrowserRendererIpcHelper] toCefValue: the value contains itself; each "
                  "reference back to an enclosing object is sent as null";
  }
  if (state.tooDeep) {
    LOG(ERROR) << "[BrowserRendererIpcHelper] toCefValue: the value is nested deeper than"
               << kMaxValueDepth << "levels; the deeper values are sent as null";
  }
  return result;
}

void sendMessageToBrowser(const std::string& name) {
  LOG(INFO) << "[BrowserRendererIpcHelper] sendMessageToBrowser" << name;
  sendMessageToProcess(PID_BROWSER, name, CefListValue::Create(), currentBrowser());
}

void sendMessageToBrowser(const std::string& name, CefRefPtr<CefListValue> arguments) {
  LOG(INFO) << "[BrowserRendererIpcHelper] sendMessageToBrowser" << name;
  sendMessageToProcess(PID_BROWSER, name, arguments, currentBrowser());
}

void sendMessageToBrowser(const std::string& name, const CefV8ValueList& arguments) {
  LOG(INFO) << "[BrowserRendererIpcHelper] sendMessageToBrowser" << name;
  sendMessageToProcess(PID_BROWSER, name, arguments, currentBrowser());
}

void sendMessageToProcess(CefProcessId process,
                          const std::string& name,
                          const CefV8ValueList& arguments,
                          CefRefPtr<CefBrowser> browser) {
  if (!browser) {
    LOG(ERROR) << "[BrowserRendererIpcHelper] browser is null";
    return;
  }
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) {
    LOG(ERROR) << "[BrowserRendererIpcHelper] main frame is null";
    return;
  }
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> target = message->GetArgumentList();
  for (size_t i = 0; i < arguments.size(); ++i)
    target->SetValue(i, toCefValue(arguments[i]));
  LOG(INFO) << "[BrowserRendererIpcHelper] sendMessageToProcess"
            << (process == PID_BROWSER ? "browser" : "renderer") << "with message: " << name
            << "CefBrowser" << static_cast<const void*>(browser.get());
  frame->SendProcessMessage(process, message);
}

}  // namespace BrowserRendererIpcHelper
