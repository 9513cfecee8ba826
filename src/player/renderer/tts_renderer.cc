// The web-process half of cef.tts: argument walks, the request ids and the two function
// tables, and the delivery of the browser's replies.
#include "player/renderer/tts_renderer.h"

#include <glib.h>

#include "common/logger.h"
#include "engine/cef_values.h"
#include "engine/thread_check.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/message_names.h"

namespace {

// A tag for each context of this process; the first is random so that a restarted web
// process does not repeat its predecessor's tags.
int32_t nextContextTag() {
  static std::atomic<int32_t> next{static_cast<int32_t>(g_random_int() & 0x3fffffff)};
  return next.fetch_add(1) & 0x7fffffff;
}

// The reply's context tag; a reply without one belongs to the context in place.
int32_t replyTag(CefRefPtr<CefListValue> arguments, int32_t current) {
  return arguments->GetSize() > 2 && arguments->GetType(2) == VTYPE_INT ? arguments->GetInt(2)
                                                                        : current;
}

}  // namespace

TtsRenderer::TtsRenderer(CefRefPtr<CefV8Context> context)
    : context_(std::move(context)), contextTag_(nextContextTag()) {
  LOG(INFO) << "[TtsRenderer] ctor";
}

void TtsRenderer::bindFunctions(CefRefPtr<TtsRenderer> handler, CefRefPtr<CefV8Value> tts) {
  for (const char* name :
       {script_names::kSpeak, script_names::kSilence, script_names::kStop, script_names::kFlush,
        script_names::kSetLanguage, script_names::kSetRate, script_names::kSetPitch})
    tts->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

bool TtsRenderer::Execute(const CefString& name,
                          CefRefPtr<CefV8Value> object,
                          const CefV8ValueList& arguments,
                          CefRefPtr<CefV8Value>& retval,
                          CefString& exception) {
  CEF_REQUIRE_RENDERER_THREAD();
  const std::string& function = name.ToString();
  LOG(INFO) << "[TtsRenderer] Execute: " << function;
  if (function == script_names::kSpeak) {
    if (arguments.empty()) {
      exception = "ttsSpeak requires at least 1 argument (text)";
      return true;
    }
    const CefString text = arguments[0]->GetStringValue();
    const int32_t id = nextId_.fetch_add(1);
    CefRefPtr<CefV8Value> options = CefV8Value::CreateObject(nullptr, nullptr);
    CefRefPtr<CefV8Value> finished, error;
    for (size_t i = 1; i < arguments.size(); ++i) {
      CefRefPtr<CefV8Value> argument = arguments[i];
      if (argument->IsFunction()) {
        if (!finished)
          finished = argument;
        else
          error = argument;
      } else if (argument->IsObject()) {
        options = argument;
      }
    }
    if (finished)
      callbacks_[id] = finished;
    if (error)
      errorCallbacks_[id] = error;
    CefRefPtr<CefListValue> message = CefListValue::Create();
    message->SetString(0, text);
    message->SetValue(1, BrowserRendererIpcHelper::toCefValue(options));
    message->SetInt(2, id);
    message->SetInt(3, contextTag_);
    BrowserRendererIpcHelper::sendMessageToBrowser(messages::kTtsSpeak, message);
    retval = CefV8Value::CreateInt(id);
    return true;
  }
  if (function == script_names::kSilence) {
    if (arguments.empty()) {
      exception = "ttsSilence requires at least 1 argument (millis)";
      return true;
    }
    const int32_t millis = arguments[0]->GetIntValue();
    const int32_t id = nextId_.fetch_add(1);
    if (arguments.size() > 1 && arguments[1]->IsFunction())
      callbacks_[id] = arguments[1];
    if (arguments.size() > 2 && arguments[2]->IsFunction())
      errorCallbacks_[id] = arguments[2];
    CefRefPtr<CefListValue> message = CefListValue::Create();
    message->SetInt(0, millis);
    message->SetInt(1, id);
    message->SetInt(2, contextTag_);
    BrowserRendererIpcHelper::sendMessageToBrowser(messages::kTtsSilence, message);
    retval = CefV8Value::CreateInt(id);
    return true;
  }
  if (function == script_names::kStop || function == script_names::kFlush) {
    BrowserRendererIpcHelper::sendMessageToBrowser(
        function == script_names::kStop ? messages::kTtsStop : messages::kTtsFlush);
    retval = CefV8Value::CreateUndefined();
    return true;
  }
  struct Setter {
    const char* function;
    const char* message;
    const char* usage;
  };
  static constexpr Setter kSetters[] = {
      {script_names::kSetLanguage, messages::kTtsSetLanguage,
       "ttsSetLanguage requires 1 argument (language)"},
      {script_names::kSetRate, messages::kTtsSetRate, "ttsSetRate requires 1 argument (rate)"},
      {script_names::kSetPitch, messages::kTtsSetPitch, "ttsSetPitch requires 1 argument (pitch)"}};
  for (const Setter& setter : kSetters) {
    if (function != setter.function)
      continue;
    if (arguments.empty()) {
      exception = setter.usage;
      return true;
    }
    BrowserRendererIpcHelper::sendMessageToBrowser(setter.message, CefV8ValueList{arguments[0]});
    retval = CefV8Value::CreateUndefined();
    return true;
  }
  return false;
}

void TtsRenderer::call(CefRefPtr<CefV8Value> function, int32_t id, CefRefPtr<CefV8Value> value) {
  context_->Enter();
  function->ExecuteFunctionWithContext(context_, nullptr,
                                       CefV8ValueList{CefV8Value::CreateInt(id), value});
  context_->Exit();
}

void TtsRenderer::rendererProcessMessageFromBrowser(CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_RENDERER_THREAD();
  const std::string name = message->GetName().ToString();
  LOG(INFO) << "[TtsRenderer] rendererProcessMessageFromBrowser: " << name;
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  if (name != messages::kTtsFinished && name != messages::kTtsError)
    return;
  const int32_t id = arguments->GetInt(0);
  if (replyTag(arguments, contextTag_) != contextTag_) {
    LOG(INFO) << "[TtsRenderer] reply of an earlier page context dropped id=" << id;
    return;
  }
  if (name == messages::kTtsFinished) {
    const bool interrupted = arguments->GetBool(1);
    LOG(INFO) << "[TtsRenderer] ttsFinished id=" << id << " interrupted=" << (interrupted ? 1 : 0);
    auto it = callbacks_.find(id);
    if (it == callbacks_.end()) {
      LOG(INFO) << "[TtsRenderer] No JS callback registered for id=" << id;
    } else {
      if (BrowserRendererIpcHelper::isContextValid(context_)) {
        LOG(INFO) << "[TtsRenderer] Calling JS callback for id=" << id
                  << " interrupted=" << (interrupted ? 1 : 0);
        call(it->second, id, CefV8Value::CreateBool(interrupted));
      }
      callbacks_.erase(id);
    }
    errorCallbacks_.erase(id);
    return;
  }
  const std::string error = arguments->GetString(1).ToString();
  LOG(INFO) << "[TtsRenderer] ttsError id=" << id << " error=" << error;
  auto it = errorCallbacks_.find(id);
  if (it == errorCallbacks_.end()) {
    LOG(INFO) << "[TtsRenderer] No JS error callback registered for id=" << id;
  } else {
    if (BrowserRendererIpcHelper::isContextValid(context_)) {
      LOG(INFO) << "[TtsRenderer] Calling JS error callback for id=" << id << " error=" << error;
      call(it->second, id, CefV8Value::CreateString(error));
    }
    errorCallbacks_.erase(id);
  }
  callbacks_.erase(id);
}

void TtsRenderer::onContextReleased() {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[TtsRenderer] onContextReleased - clearing "
            << static_cast<unsigned long>(callbacks_.size()) << " callbacks, "
            << static_cast<unsigned long>(errorCallbacks_.size()) << " error callbacks";
  context_ = nullptr;
  callbacks_.clear();
  errorCallbacks_.clear();
}
