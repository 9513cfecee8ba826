// The web-process half of native frames: the page's calls become process messages, the
// browser's events become calls of the frame element's _triggerEvent. A call that fails
// its test is logged, sends nothing and gives the page undefined; nothing is thrown.
#include "player/renderer/media_player_renderer.h"

#include "common/logger.h"
#include "engine/thread_check.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/native_frame_names.h"

namespace {

bool isFunctionName(const CefString& name, const char* expected) {
  return name.ToString() == expected;
}

}  // namespace

MediaPlayerRenderer::MediaPlayerRenderer(CefRefPtr<CefV8Context> context)
    : context_(std::move(context)) {}

void MediaPlayerRenderer::bindNativeFrame(CefRefPtr<MediaPlayerRenderer> handler,
                                          CefRefPtr<CefV8Value> object) {
  for (const char* name :
       {script_names::kCreate, script_names::kDestroy, script_names::kLoadUrl,
        script_names::kPrepareIframeApp, script_names::kStopIframeApp, script_names::kSetVisibility,
        script_names::kSetGeometry, script_names::kPostMessage})
    object->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

void MediaPlayerRenderer::bindRoot(CefRefPtr<MediaPlayerRenderer> handler,
                                   CefRefPtr<CefV8Value> cef) {
  for (const char* name : {script_names::kPrepareIframeApp, script_names::kStopIframeApp})
    cef->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

bool MediaPlayerRenderer::Execute(const CefString& name,
                                  CefRefPtr<CefV8Value> object,
                                  const CefV8ValueList& arguments,
                                  CefRefPtr<CefV8Value>& retval,
                                  CefString& exception) {
  CEF_REQUIRE_RENDERER_THREAD();
  retval = CefV8Value::CreateUndefined();
  if (isFunctionName(name, script_names::kCreate))
    return create(name, arguments, retval);
  if (isFunctionName(name, script_names::kDestroy)) {
    if (arguments.size() != 1) {
      LOG(ERROR) << "Wrong arguments for " << name;
      return false;
    }
    LOG(INFO) << "[MediaPlayerRenderer] destroy";
    const std::string uuid =
        arguments[0]->IsString() ? arguments[0]->GetStringValue().ToString() : std::string();
    auto it = frameObjects_.find(uuid);
    if (it != frameObjects_.end()) {
      LOG(INFO) << "[MediaPlayerRenderer] Cleaning up frame object for UUID: " << uuid;
      frameObjects_.erase(it);
    } else {
      LOG(WARNING) << "[MediaPlayerRenderer] Frame object not found for UUID: " << uuid;
    }
    BrowserRendererIpcHelper::sendMessageToBrowser(messages::kDestroy, arguments);
    return true;
  }
  if (isFunctionName(name, script_names::kLoadUrl) ||
      isFunctionName(name, script_names::kSetVisibility) ||
      isFunctionName(name, script_names::kSetGeometry)) {
    const bool load = isFunctionName(name, script_names::kLoadUrl);
    const bool geometry = isFunctionName(name, script_names::kSetGeometry);
    const bool countOk =
        load ? (arguments.size() == 2 || arguments.size() == 3) : arguments.size() == 2;
    if (!countOk) {
      if (geometry)
        LOG(ERROR) << "Wrong arguments for " << name << " - expected 2 arguments (uuid, rect)";
      else
        LOG(ERROR) << "Wrong arguments for " << name;
      return false;
    }
    LOG(INFO) << (load       ? "[MediaPlayerRenderer] loadURL"
                  : geometry ? "[MediaPlayerRenderer] setGeometry"
                             : "[MediaPlayerRenderer] setVisibility");
    BrowserRendererIpcHelper::sendMessageToBrowser(name.ToString(), arguments);
    return true;
  }
  if (isFunctionName(name, script_names::kPostMessage))
    return postMessage(name, arguments);
  if (isFunctionName(name, script_names::kPrepareIframeApp) ||
      isFunctionName(name, script_names::kStopIframeApp)) {
    BrowserRendererIpcHelper::sendMessageToBrowser(name.ToString(), arguments);
    return true;
  }
  return false;
}

bool MediaPlayerRenderer::create(const CefString& name,
                                 const CefV8ValueList& arguments,
                                 CefRefPtr<CefV8Value>& retval) {
  LOG(INFO) << "[MediaPlayerRenderer] create";
  if (arguments.size() != 1) {
    LOG(ERROR) << "[MediaPlayerRenderer] Wrong arguments for " << name
               << " - expected 1 argument (CEFNativeFrame element)";
    return false;
  }
  CefRefPtr<CefV8Value> element = arguments[0];
  CefRefPtr<CefV8Value> id = element->GetValue("id");
  CefRefPtr<CefV8Value> src = element->GetValue("_src");
  CefRefPtr<CefV8Value> geometry = element->GetValue("_geometry");
  CefRefPtr<CefV8Value> options = element->GetValue("_options");
  if (!id || !id->IsString()) {
    LOG(ERROR) << "[MediaPlayerRenderer] CEFNativeFrame element missing or invalid 'id' property";
    return false;
  }
  if (!src || !src->IsString() || !geometry || !geometry->IsObject()) {
    LOG(ERROR) << "[MediaPlayerRenderer] CEFNativeFrame element missing or invalid 'uri' property";
    return false;
  }
  const std::string uuid = id->GetStringValue().ToString();
  LOG(INFO) << "[MediaPlayerRenderer] Creating native frame with UUID: " << uuid;
  frameObjects_[uuid] = element;
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetString(0, uuid);
  list->SetValue(1, BrowserRendererIpcHelper::toCefValue(src));
  list->SetValue(2, BrowserRendererIpcHelper::toCefValue(geometry));
  list->SetValue(3, BrowserRendererIpcHelper::toCefValue(options));
  BrowserRendererIpcHelper::sendMessageToBrowser(messages::kCreate, list);
  retval = element;
  return true;
}

bool MediaPlayerRenderer::postMessage(const CefString& name, const CefV8ValueList& arguments) {
  if (arguments.size() != 2 && arguments.size() != 3) {
    LOG(ERROR) << "Wrong arguments for " << name << " - expected 2 or 3 arguments";
    return false;
  }
  LOG(INFO) << "[MediaPlayerRenderer] postMessage";
  CefRefPtr<CefV8Context> current = CefV8Context::GetCurrentContext();
  CefRefPtr<CefV8Value> global = current ? current->GetGlobal() : nullptr;
  CefRefPtr<CefV8Value> json = global ? global->GetValue("JSON") : nullptr;
  if (!json || !json->IsObject()) {
    LOG(ERROR) << "[MediaPlayerRenderer] JSON object not available";
    return false;
  }
  CefRefPtr<CefV8Value> stringify = json->GetValue("stringify");
  if (!stringify || !stringify->IsFunction()) {
    LOG(ERROR) << "[MediaPlayerRenderer] JSON.stringify not available";
    return false;
  }
  CefRefPtr<CefV8Value> text = stringify->ExecuteFunction(json, {arguments[1]});
  if (!text || !text->IsString()) {
    LOG(ERROR) << "[MediaPlayerRenderer] Failed to stringify message data";
    return false;
  }
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetValue(0, BrowserRendererIpcHelper::toCefValue(arguments[0]));
  list->SetString(1, text->GetStringValue());
  if (arguments.size() == 3)
    list->SetValue(2, BrowserRendererIpcHelper::toCefValue(arguments[2]));
  BrowserRendererIpcHelper::sendMessageToBrowser(messages::kPostMessage, list);
  return true;
}

void MediaPlayerRenderer::triggerLoadStart(const std::string& uuid) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[MediaPlayerRenderer] triggerLoadStart for UUID: " << uuid;
  trigger(uuid, "loadstart", "triggerLoadStart", {});
}

void MediaPlayerRenderer::triggerLoadEnd(const std::string& uuid) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[MediaPlayerRenderer] triggerLoadEnd for UUID: " << uuid;
  trigger(uuid, "loadend", "triggerLoadEnd", {});
}

void MediaPlayerRenderer::triggerLoadError(const std::string& uuid, const std::string& error) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[MediaPlayerRenderer] triggerLoadError for UUID: " << uuid << " error: " << error;
  trigger(uuid, "loaderror", "triggerLoadError", {{"error", error}});
}

void MediaPlayerRenderer::triggerMessage(const std::string& uuid,
                                         const std::string& data,
                                         const std::string& origin) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[MediaPlayerRenderer] triggerMessage for UUID: " << uuid;
  trigger(uuid, "message", "triggerMessage", {{"data", data}, {"origin", origin}});
}

void MediaPlayerRenderer::trigger(const std::string& uuid,
                                  const char* type,
                                  const char* operation,
                                  const std::vector<std::pair<const char*, std::string>>& extra) {
  auto it = frameObjects_.find(uuid);
  if (it == frameObjects_.end()) {
    LOG(WARNING) << "[MediaPlayerRenderer] Frame object not found for UUID: " << uuid;
    return;
  }
  if (!context_ || !context_->IsValid()) {
    LOG(WARNING) << "[MediaPlayerRenderer] Invalid callback context in " << operation;
    return;
  }
  CefRefPtr<CefV8Value> element = it->second;
  context_->Enter();
  CefRefPtr<CefV8Value> event = CefV8Value::CreateObject(nullptr, nullptr);
  event->SetValue("type", CefV8Value::CreateString(type), V8_PROPERTY_ATTRIBUTE_NONE);
  event->SetValue("target", element, V8_PROPERTY_ATTRIBUTE_NONE);
  for (const auto& [key, value] : extra)
    event->SetValue(key, CefV8Value::CreateString(value), V8_PROPERTY_ATTRIBUTE_NONE);
  CefRefPtr<CefV8Value> function = element->GetValue("_triggerEvent");
  if (function && function->IsFunction()) {
    function->ExecuteFunctionWithContext(context_, element,
                                         {CefV8Value::CreateString(type), event});
    LOG(INFO) << "[MediaPlayerRenderer] Called _triggerEvent for " << type << " on UUID: " << uuid;
  } else {
    LOG(WARNING)
        << "[MediaPlayerRenderer] _triggerEvent method not found on frame element for UUID: "
        << uuid;
  }
  context_->Exit();
}

void MediaPlayerRenderer::reportMediaErrorEvent(const std::string& text1,
                                                const std::string&,
                                                const std::string&) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[MediaPlayerRenderer] reportMediaErrorEvent" << text1;
  if (!context_ || !context_->IsValid()) {
    LOG(WARNING) << "[MediaPlayerRenderer] Invalid callback context in reportMediaErrorEvent";
    return;
  }
  LOG(WARNING) << "[MediaPlayerRenderer] media error callback not registered";
}

void MediaPlayerRenderer::onContextReleased() {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[MediaPlayerRenderer] onContextReleased - clearing "
            << static_cast<int32_t>(frameObjects_.size()) << " frame objects";
  frameObjects_.clear();
  context_ = nullptr;
}
