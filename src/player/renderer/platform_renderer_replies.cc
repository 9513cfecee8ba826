// The browser's replies to the platform functions' requests, and "requestError": each
// reply has a fixed size; a reply of another size rejects its request with the name
// followed by "-bad-reply".
#include "common/logger.h"
#include "engine/thread_check.h"
#include "player/browser/window_manager.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/message_names.h"
#include "player/renderer/platform_renderer.h"
#include "player/services/diagnostics_manager.h"
#include "player/services/package_manager.h"
#include "player/services/platform.h"

namespace {

CefRefPtr<CefV8Value> intArray(std::initializer_list<int32_t> values) {
  CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(values.size()));
  int index = 0;
  for (int32_t value : values)
    array->SetValue(index++, CefV8Value::CreateInt(value));
  return array;
}

// Values 1 to 4 of a rectangle reply as [x, y, width, height].
CefRefPtr<CefV8Value> rectangleOf(CefRefPtr<CefListValue> values) {
  return intArray({values->GetInt(1), values->GetInt(2), values->GetInt(3), values->GetInt(4)});
}

CefRefPtr<CefV8Value> windowSettingsObject(CefRefPtr<CefListValue> values) {
  CefRefPtr<CefV8Value> result = CefV8Value::CreateObject(nullptr, nullptr);
  result->SetValue("window", rectangleOf(values), V8_PROPERTY_ATTRIBUTE_NONE);
  const DesktopGeometry desktop = Platform::getDesktopGeometry();
  result->SetValue("desktop", intArray({desktop.x, desktop.y, desktop.width, desktop.height}),
                   V8_PROPERTY_ATTRIBUTE_NONE);
  const WindowSettings stored = WindowManager::loadSettings();
  CefRefPtr<CefV8Value> settings = CefV8Value::CreateObject(nullptr, nullptr);
  settings->SetValue("mode", CefV8Value::CreateString(stored.mode), V8_PROPERTY_ATTRIBUTE_NONE);
  settings->SetValue("forced_geometry", CefV8Value::CreateBool(stored.forced_geometry),
                     V8_PROPERTY_ATTRIBUTE_NONE);
  settings->SetValue("managed", CefV8Value::CreateBool(stored.managed), V8_PROPERTY_ATTRIBUTE_NONE);
  settings->SetValue(
      "rect", intArray({stored.rect.x, stored.rect.y, stored.rect.width, stored.rect.height}),
      V8_PROPERTY_ATTRIBUTE_NONE);
  result->SetValue("settings", settings, V8_PROPERTY_ATTRIBUTE_NONE);
  return result;
}

}  // namespace

// In the order of the reply table; the package replies come with the package services.
const PlatformRenderer::Reply PlatformRenderer::kReplies[] = {
    {messages::kGetViewportInfo, 5, &PlatformRenderer::settleViewport},
    {messages::kGetWindowSettings, 5, &PlatformRenderer::settleWindowSettings},
    {messages::kDiagnostics, 2, &PlatformRenderer::settleDiagnostics},
    {messages::kUpdate, 2, &PlatformRenderer::settleUpdate},
    {messages::kInstall, 2, &PlatformRenderer::settleInstall},
    {messages::kUninstall, 2, &PlatformRenderer::settleUninstall},
};

void PlatformRenderer::settleViewport(CefRefPtr<CefListValue> values) {
  context_->Enter();
  CefRefPtr<CefV8Value> viewport = rectangleOf(values);
  context_->Exit();
  BrowserRendererIpcHelper::resolveRequest(static_cast<uint32_t>(values->GetInt(0)), viewport);
}

void PlatformRenderer::settleWindowSettings(CefRefPtr<CefListValue> values) {
  context_->Enter();
  CefRefPtr<CefV8Value> settings = windowSettingsObject(values);
  context_->Exit();
  BrowserRendererIpcHelper::resolveRequest(static_cast<uint32_t>(values->GetInt(0)), settings);
}

void PlatformRenderer::settleDiagnostics(CefRefPtr<CefListValue> values) {
  std::string text = DiagnosticsManager::buildDiagnostics(values->GetList(1));
  context_->Enter();
  // Up to 100000 lines: moved, not copied.
  CefRefPtr<CefV8Value> string = CefV8Value::CreateStringFromUtf8(std::move(text));
  context_->Exit();
  BrowserRendererIpcHelper::resolveRequest(static_cast<uint32_t>(values->GetInt(0)), string);
}

void PlatformRenderer::settleUpdate(CefRefPtr<CefListValue> values) {
  const auto id = static_cast<uint32_t>(values->GetInt(0));
  if (values->GetBool(1)) {
    LOG(INFO) << "[PlatformRenderer] update succeeded";
    BrowserRendererIpcHelper::resolveRequest(id, nullptr);
  } else {
    LOG(ERROR) << "[PlatformRenderer] update failed";
    BrowserRendererIpcHelper::rejectRequest(id, RequestError::failed(messages::kUpdate));
  }
}

void PlatformRenderer::settleInstall(CefRefPtr<CefListValue> values) {
  settlePackageChange(messages::kInstall, values);
}

void PlatformRenderer::settleUninstall(CefRefPtr<CefListValue> values) {
  settlePackageChange(messages::kUninstall, values);
}

void PlatformRenderer::settlePackageChange(const std::string& name,
                                           CefRefPtr<CefListValue> values) {
  const auto id = static_cast<uint32_t>(values->GetInt(0));
  const bool success = values->GetBool(1);
  LOG(INFO) << "[PlatformRenderer] " << name << " result, success=" << success;
  if (success)
    BrowserRendererIpcHelper::resolveRequest(id, nullptr);
  else
    BrowserRendererIpcHelper::rejectRequest(id, RequestError::failed(name));
  PackageManager::getInstance().rescan();
  raiseUpdateInfo();
}

void PlatformRenderer::rendererProcessMessageFromBrowser(CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_RENDERER_THREAD();
  const std::string name = message->GetName().ToString();
  if (!BrowserRendererIpcHelper::isContextValid(context_)) {
    LOG(WARNING) << "[PlatformRenderer] context invalid, dropping message" << name;
    return;
  }
  LOG(WARNING) << "[PlatformRenderer] received message" << name;
  CefRefPtr<CefListValue> values = message->GetArgumentList();
  if (!values)
    values = CefListValue::Create();
  if (name == messages::kRequestError) {
    if (values->GetSize() == 0)
      return;
    const std::string error = values->GetSize() >= 2 ? values->GetString(1).ToString()
                                                     : std::string(RequestError::kRequestError);
    BrowserRendererIpcHelper::rejectRequest(static_cast<uint32_t>(values->GetInt(0)), error);
    return;
  }
  for (const Reply& reply : kReplies) {
    if (name != reply.name)
      continue;
    if (values->GetSize() != reply.size) {
      LOG(ERROR) << ("[PlatformRenderer] wrong argument count for " + name);
      if (values->GetSize() > 0)
        BrowserRendererIpcHelper::rejectRequest(static_cast<uint32_t>(values->GetInt(0)),
                                                RequestError::badReply(name));
      return;
    }
    (this->*reply.settle)(values);
    return;
  }
  LOG(ERROR) << "[PlatformRenderer] unhandled message" << name;
}
