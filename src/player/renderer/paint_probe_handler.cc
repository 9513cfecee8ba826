// The page's visibility reports to the browser's paint watchdog.
#include "player/renderer/paint_probe_handler.h"

#include "engine/thread_check.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/message_names.h"

bool PaintProbeHandler::Execute(const CefString& name,
                                CefRefPtr<CefV8Value> object,
                                const CefV8ValueList& arguments,
                                CefRefPtr<CefV8Value>& retval,
                                CefString& exception) {
  CEF_REQUIRE_RENDERER_THREAD();
  const bool visible = !arguments.empty() && arguments[0]->IsBool() && arguments[0]->GetBoolValue();
  BrowserRendererIpcHelper::sendMessageToBrowser(messages::kPaintProbe,
                                                 CefV8ValueList{CefV8Value::CreateBool(visible)});
  retval = CefV8Value::CreateUndefined();
  return true;
}
