// The platform functions' dispatch: argument checks with their exact exception texts,
// then the local work.
#include "player/renderer/platform_renderer.h"

#include "common/logger.h"
#include "common/settings.h"
#include "engine/thread_check.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/message_names.h"
#include "player/renderer/player_settings_manager.h"

namespace {

// An argument read as text: a string's text; any other value reads as empty text.
std::string textOf(const CefRefPtr<CefV8Value>& value) {
  return value && value->IsString() ? value->GetStringValue().ToString() : std::string();
}

}  // namespace

PlatformRenderer::PlatformRenderer(CefRefPtr<CefV8Context> context,
                                   CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<MessageRenderer> messageRenderer)
    : context_(context), browser_(browser), message_renderer_(messageRenderer) {}

PlatformRenderer::~PlatformRenderer() = default;

void PlatformRenderer::bindWatchdog(CefRefPtr<PlatformRenderer> handler,
                                    CefRefPtr<CefV8Value> watchdog) {
  for (const char* name : {script_names::kStart, script_names::kPing})
    watchdog->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

void PlatformRenderer::bindSettings(CefRefPtr<PlatformRenderer> handler,
                                    CefRefPtr<CefV8Value> settings) {
  for (const char* name :
       {script_names::kGet, script_names::kSet, script_names::kClear, script_names::kSync})
    settings->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

bool PlatformRenderer::Execute(const CefString& name,
                               CefRefPtr<CefV8Value> object,
                               const CefV8ValueList& arguments,
                               CefRefPtr<CefV8Value>& retval,
                               CefString& exception) {
  CEF_REQUIRE_RENDERER_THREAD();
  if (name == script_names::kStart || name == script_names::kPing) {
    CefRefPtr<CefListValue> command = CefListValue::Create();
    command->SetString(0, name == script_names::kStart ? script_names::kWatchdogStart
                                                       : script_names::kWatchdogPing);
    BrowserRendererIpcHelper::sendMessageToBrowser(messages::kWatchdog, command);
    retval = CefV8Value::CreateUndefined();
    return true;
  }
  if (name == script_names::kGet) {
    if (arguments.size() != 1) {
      exception = "get requires 1 argument(s)";
      return true;
    }
    retval = CefV8Value::CreateString(Settings::getString(textOf(arguments[0])));
    return true;
  }
  if (name == script_names::kSet) {
    if (arguments.size() != 2) {
      exception = "set requires 2 argument(s)";
      return true;
    }
    Settings::setString(textOf(arguments[0]), textOf(arguments[1]));
    retval = CefV8Value::CreateUndefined();
    return true;
  }
  if (name == script_names::kClear) {
    Settings::clearSettings();
    retval = CefV8Value::CreateUndefined();
    return true;
  }
  if (name == script_names::kSync) {
    if (arguments.size() != 1) {
      exception = "sync requires 1 argument(s)";
      return true;
    }
    PlayerSettingsManager::getInstance().sync(textOf(arguments[0]));
    retval = CefV8Value::CreateUndefined();
    return true;
  }
  LOG(WARNING) << "[PlatformRenderer] Unsupported platform function: " << name;
  return false;
}

void PlatformRenderer::onContextReleased() {
  context_ = nullptr;
  browser_ = nullptr;
  message_renderer_ = nullptr;
}
