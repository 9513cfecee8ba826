// The web-process half of the remote capture and input bridge. No argument is tested
// here: a wrong call only shows in the browser process's log.
#include "player/renderer/mdm_renderer.h"

#include "common/logger.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_value.h"
#include "engine/thread_check.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/message_names.h"

void MdmRenderer::bindCapture(CefRefPtr<MdmRenderer> handler, CefRefPtr<CefV8Value> capture) {
  for (const char* name : {script_names::kStart, script_names::kStop})
    capture->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

void MdmRenderer::bindInput(CefRefPtr<MdmRenderer> handler, CefRefPtr<CefV8Value> input) {
  for (const char* name : {script_names::kTouch, script_names::kSwipe, script_names::kText})
    input->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

bool MdmRenderer::Execute(const CefString& name,
                          CefRefPtr<CefV8Value> object,
                          const CefV8ValueList& arguments,
                          CefRefPtr<CefV8Value>& retval,
                          CefString& exception) {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[MdmRenderer] processing " << name;
  std::string message = name.ToString();
  if (name == script_names::kStart)
    message = messages::kStartScreenCapture;
  else if (name == script_names::kStop)
    message = messages::kStopScreenCapture;
  BrowserRendererIpcHelper::sendMessageToBrowser(message, arguments);
  retval = CefV8Value::CreateUndefined();
  return true;
}
