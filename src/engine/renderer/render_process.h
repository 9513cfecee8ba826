// RenderProcess: the engine inside one web process. Made by the module's entry point
// with the application object; follows WebKit's pages and the default script world's
// new globals, and owns the browser objects. TID_RENDERER only.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <map>
#include <memory>
#include <string>

#include "engine/cef_app.h"
#include "engine/cef_render_process_handler.h"
#include "engine/renderer/renderer_browser.h"
#include "engine/renderer/request_filter_client.h"

namespace engine {

class RenderProcess {
 public:
  // Starts the engine in this web process (once). `extraInfo`: the info every page of
  // this process reports to OnBrowserCreated (null for the shared processes).
  // `requestFilter`: the filter every request of this process's pages asks first (empty:
  // none; "-": one that cannot be asked, so every request is refused).
  static void start(WebKitWebExtension* extension,
                    CefRefPtr<CefApp> app,
                    CefRefPtr<CefDictionaryValue> extraInfo,
                    const std::string& requestFilter);
  // The engine of this process, null before start.
  static RenderProcess* get();

  // The application's handler, or null.
  CefRefPtr<CefRenderProcessHandler> handler() const { return handler_; }
  // The browser of the page with `identifier`, or null.
  CefRefPtr<RendererBrowser> browser(int identifier);
  // The request filter of this process's pages, or null for none.
  RequestFilterClient* requestFilter() const { return requestFilter_.get(); }
  // A page is gone.
  void pageGone(int identifier);

 private:
  RenderProcess(WebKitWebExtension* extension,
                CefRefPtr<CefApp> app,
                CefRefPtr<CefDictionaryValue> extraInfo,
                const std::string& requestFilter);

  static void onPageCreated(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data);
  static void onWindowObjectCleared(WebKitScriptWorld* world,
                                    WebKitWebPage* page,
                                    WebKitFrame* frame,
                                    gpointer data);

  CefRefPtr<CefApp> app_;
  CefRefPtr<CefRenderProcessHandler> handler_;
  CefRefPtr<CefDictionaryValue> extraInfo_;
  std::unique_ptr<RequestFilterClient> requestFilter_;
  std::map<int, CefRefPtr<RendererBrowser>> browsers_;
};

}  // namespace engine
