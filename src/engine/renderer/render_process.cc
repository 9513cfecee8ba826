// The engine inside a web process: pages become browsers, every new global object of the
// default script world becomes a context of its frame.
#include "engine/renderer/render_process.h"

#include "engine/engine_log.h"

namespace engine {

namespace {

// Turns WebKit's page and global-object signals into browser objects and application callbacks.
// start builds the one instance kept in g_process; its constructor fetches the application's
// handler and connects both signals. A page-created signal then puts a browser into browsers_, and
// a window-object-cleared signal looks that browser up by page id and passes it the frame. The
// map's reference to a browser lasts until pageGone, which RendererBrowser::close calls once the
// page is finalized.
RenderProcess* g_process = nullptr;

}  // namespace

void RenderProcess::start(WebKitWebExtension* extension,
                          CefRefPtr<CefApp> app,
                          CefRefPtr<CefDictionaryValue> extraInfo,
                          const std::string& requestFilter) {
  // A second call changes nothing: its arguments are dropped and the first instance stays.
  if (g_process)
    return;
  // Lives as long as the process.
  g_process = new RenderProcess(extension, std::move(app), std::move(extraInfo), requestFilter);
  // Runs only after g_process is set, so a handler that calls get() from OnWebKitInitialized finds
  // the instance.
  if (g_process->handler_)
    g_process->handler_->OnWebKitInitialized();
}

RenderProcess* RenderProcess::get() {
  return g_process;
}

RenderProcess::RenderProcess(WebKitWebExtension* extension,
                             CefRefPtr<CefApp> app,
                             CefRefPtr<CefDictionaryValue> extraInfo,
                             const std::string& requestFilter)
    : app_(std::move(app)), extraInfo_(std::move(extraInfo)) {
  // Stays null for an empty name, which is what onSendRequest tests to let requests through
  // unasked.
  if (!requestFilter.empty())
    requestFilter_ = std::make_unique<RequestFilterClient>(requestFilter);
  if (app_)
    handler_ = app_->GetRenderProcessHandler();
  g_signal_connect(extension, "page-created", G_CALLBACK(&RenderProcess::onPageCreated), this);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&RenderProcess::onWindowObjectCleared), this);
}

CefRefPtr<RendererBrowser> RenderProcess::browser(int identifier) {
  auto it = browsers_.find(identifier);
  return it == browsers_.end() ? nullptr : it->second;
}

void RenderProcess::pageGone(int identifier) {
  browsers_.erase(identifier);
}

void RenderProcess::onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer data) {
  auto* self = static_cast<RenderProcess*>(data);
  CefRefPtr<RendererBrowser> browser = new RendererBrowser(page);
  browser->open();
  // Stored before OnBrowserCreated, so the handler can already find the browser by its identifier.
  self->browsers_[browser->GetIdentifier()] = browser;
  if (self->handler_)
    self->handler_->OnBrowserCreated(browser,
                                     self->extraInfo_ ? self->extraInfo_->Copy(false) : nullptr);
}

void RenderProcess::onWindowObjectCleared(WebKitScriptWorld*,
                                          WebKitWebPage* page,
                                          WebKitFrame* frame,
                                          gpointer data) {
  auto* self = static_cast<RenderProcess*>(data);
  // The same narrowing to int as in RendererBrowser's constructor, so the lookup uses the key the
  // browser was stored under.
  CefRefPtr<RendererBrowser> browser =
      self->browser(static_cast<int>(webkit_web_page_get_id(page)));
  if (!browser) {
    ENGINE_LOG(WARNING) << "[RenderProcess] new global for an unknown page "
                        << webkit_web_page_get_id(page);
    return;
  }
  browser->globalCleared(frame);
}

}  // namespace engine
