// The page's event bus: registrations per event name and their dispatch in the page.
#include "player/renderer/message_renderer.h"

#include <algorithm>

#include "common/logger.h"
#include "engine/thread_check.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/message_names.h"

MessageRenderer::MessageRenderer(CefRefPtr<CefV8Context> context) : context_(context) {
  LOG(INFO) << "[MessageRenderer] ctor" << static_cast<const void*>(context_.get());
}

MessageRenderer::~MessageRenderer() {
  LOG(INFO) << "[MessageRenderer] ~dtor" << static_cast<const void*>(context_.get());
}

void MessageRenderer::bindEvents(CefRefPtr<MessageRenderer> handler, CefRefPtr<CefV8Value> events) {
  for (const char* name : {script_names::kOn, script_names::kOff})
    events->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

bool MessageRenderer::Execute(const CefString& name,
                              CefRefPtr<CefV8Value> object,
                              const CefV8ValueList& arguments,
                              CefRefPtr<CefV8Value>& retval,
                              CefString& exception) {
  CEF_REQUIRE_RENDERER_THREAD();
  const std::string& function = name.ToString();
  const bool on = function == script_names::kOn;
  if (!on && function != script_names::kOff)
    return false;
  if (arguments.size() != 2 || !arguments[0]->IsString() || !arguments[1]->IsFunction()) {
    exception = on ? "on() requires (type: string, handler: function)"
                   : "off() requires (type: string, handler: function)";
    return true;
  }
  const std::string type = arguments[0]->GetStringValue().ToString();
  retval = CefV8Value::CreateUndefined();
  if (on) {
    auto& list = handlers_[type];
    list.push_back(arguments[1]);
    LOG(INFO) << "[MessageRenderer] registered event handler for '" << type
              << "', total=" << list.size();
    return true;
  }
  auto it = handlers_.find(type);
  if (it == handlers_.end())
    return true;
  auto& list = it->second;
  list.erase(
      std::remove_if(list.begin(), list.end(),
                     [&](const CefRefPtr<CefV8Value>& f) { return f->IsSame(arguments[1]); }),
      list.end());
  LOG(INFO) << "[MessageRenderer] unregistered event handler for '" << type
            << "', remaining=" << list.size();
  return true;
}

void MessageRenderer::dispatchEvent(const std::string& type, const CefV8ValueList& arguments) {
  CEF_REQUIRE_RENDERER_THREAD();
  if (!BrowserRendererIpcHelper::isContextValid(context_)) {
    LOG(WARNING) << "[MessageRenderer] cannot dispatch event '" << type << "' — context is invalid";
    return;
  }
  CefRefPtr<CefV8Context> context = context_;  // a function may end the page
  context->Enter();
  LOG(INFO) << "[MessageRenderer] dispatching event '" << type << "'";
  auto it = handlers_.find(type);
  if (it != handlers_.end()) {
    const std::vector<CefRefPtr<CefV8Value>> functions = it->second;
    for (const CefRefPtr<CefV8Value>& function : functions)
      function->ExecuteFunctionWithContext(context, nullptr, arguments);
  }
  context->Exit();
}

void MessageRenderer::onContextReleased() {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[MessageRenderer] onContextReleased";
  context_ = nullptr;
  handlers_.clear();
}
