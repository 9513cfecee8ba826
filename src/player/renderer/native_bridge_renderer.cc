// The frame side of the native bridge: window.cefNativeBridge.sendToParent.
#include "player/renderer/native_bridge_renderer.h"

#include "common/logger.h"
#include "common/url_constants.h"
#include "engine/cef_url.h"
#include "engine/thread_check.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/native_frame_names.h"

NativeBridgeRenderer::NativeBridgeRenderer(CefRefPtr<CefV8Context> context)
    : context_(std::move(context)) {}

void NativeBridgeRenderer::bindBridge(CefRefPtr<CefV8Context> context,
                                      CefRefPtr<CefV8Value> global) {
  CefRefPtr<NativeBridgeRenderer> handler = new NativeBridgeRenderer(context);
  CefRefPtr<CefV8Value> bridge = CefV8Value::CreateObject(nullptr, nullptr);
  bridge->SetValue(script_names::kSendToParent,
                   CefV8Value::CreateFunction(script_names::kSendToParent, handler),
                   V8_PROPERTY_ATTRIBUTE_NONE);
  global->SetValue(script_names::kCefNativeBridge, bridge, V8_PROPERTY_ATTRIBUTE_NONE);
}

std::string NativeBridgeRenderer::originOf(const std::string& url) {
  CefURLParts parts;
  if (!CefParseURL(url, parts))
    return "null";
  const std::string scheme = parts.scheme.ToString();
  const std::string host = parts.host.ToString();
  if (host.empty() || (scheme != "http" && scheme != "https"))
    return "null";
  std::string origin = scheme + "://" + host;
  const std::string port = parts.port.ToString();
  if (!port.empty() && !(scheme == "http" && port == "80") && !(scheme == "https" && port == "443"))
    origin += ":" + port;
  return origin;
}

bool NativeBridgeRenderer::Execute(const CefString& name,
                                   CefRefPtr<CefV8Value> object,
                                   const CefV8ValueList& arguments,
                                   CefRefPtr<CefV8Value>& retval,
                                   CefString& exception) {
  CEF_REQUIRE_RENDERER_THREAD();
  retval = CefV8Value::CreateUndefined();
  if (name.ToString() != script_names::kSendToParent || arguments.size() < 2)
    return false;
  std::string target = arguments.size() > 2 && arguments[2]->IsString()
                           ? arguments[2]->GetStringValue().ToString()
                           : "*";
  std::string player = kPlayerOrigin;
  player.pop_back();
  if (target != "*" && target != player) {
    LOG(WARNING) << "[NativeBridgeRenderer] sendToParent for another target origin dropped: "
                 << target;
    return true;
  }
  CefRefPtr<CefV8Value> global = context_ ? context_->GetGlobal() : nullptr;
  CefRefPtr<CefV8Value> json = global ? global->GetValue("JSON") : nullptr;
  CefRefPtr<CefV8Value> stringify = json ? json->GetValue("stringify") : nullptr;
  CefRefPtr<CefV8Value> text = stringify && stringify->IsFunction()
                                   ? stringify->ExecuteFunction(json, {arguments[1]})
                                   : nullptr;
  if (!text || !text->IsString()) {
    LOG(ERROR) << "[NativeBridgeRenderer] sendToParent message gives no JSON text";
    return true;
  }
  CefRefPtr<CefFrame> frame = context_ ? context_->GetFrame() : nullptr;
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetString(0, arguments[0]->IsString() ? arguments[0]->GetStringValue() : CefString());
  list->SetString(1, text->GetStringValue());
  list->SetString(2, originOf(frame ? frame->GetURL().ToString() : std::string()));
  BrowserRendererIpcHelper::sendMessageToBrowser(messages::kSendToParent, list);
  return true;
}
