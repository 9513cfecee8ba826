// RendererApp: the application object of each web process of the player. Its
// render-process handler receives the web process's callbacks on TID_RENDERER.
#pragma once

#include "engine/cef_app.h"
#include "engine/cef_render_process_handler.h"

class RendererApp : public CefApp, public CefRenderProcessHandler {
 public:
  RendererApp();
  ~RendererApp() override;

  // CefApp methods:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

 private:
  IMPLEMENT_REFCOUNTING(RendererApp);
};
