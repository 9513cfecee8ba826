// Web-process module of the cef.net tests: gives every main-frame context a `cef.net`
// object with the local web API and playback-sync functions, and ends them with the
// context.
#include <map>

#include "engine/cef_app.h"
#include "engine/cef_render_process_handler.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_value.h"
#include "engine/renderer/renderer_module.h"
#include "player/renderer/local_web_api_renderer.h"
#include "player/renderer/playback_sync_renderer.h"

namespace {

class WebApiTestApp : public CefApp, public CefRenderProcessHandler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnContextCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    if (!frame->IsMain())
      return;
    CefRefPtr<CefV8Value> cef = CefV8Value::CreateObject();
    CefRefPtr<CefV8Value> net = CefV8Value::CreateObject();
    cef->SetValue("net", net, V8_PROPERTY_ATTRIBUTE_NONE);
    context->GetGlobal()->SetValue("cef", cef, V8_PROPERTY_ATTRIBUTE_NONE);
    CefRefPtr<LocalWebApiRenderer> api = new LocalWebApiRenderer(context);
    LocalWebApiRenderer::bindNet(api, net);
    CefRefPtr<PlaybackSyncRenderer> sync = new PlaybackSyncRenderer(context);
    PlaybackSyncRenderer::bindNet(sync, net);
    apis_[frame->GetIdentifier()] = {api, sync};
  }

  void OnContextReleased(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override {
    auto it = apis_.find(frame->GetIdentifier());
    if (it == apis_.end())
      return;
    it->second.api->onContextReleased();
    it->second.sync->onContextReleased();
    apis_.erase(it);
  }

 private:
  struct Net {
    CefRefPtr<LocalWebApiRenderer> api;
    CefRefPtr<PlaybackSyncRenderer> sync;
  };
  std::map<int64_t, Net> apis_;
  IMPLEMENT_REFCOUNTING(WebApiTestApp);
};

}  // namespace

CefRefPtr<CefApp> engineCreateRendererApp(CefRefPtr<CefCommandLine> commandLine) {
  return new WebApiTestApp;
}
