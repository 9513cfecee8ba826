// Request routing for the internal origins. The client's handlers run on TID_IO; an
// asynchronous OnBeforeResourceLoad continues through a callback that may be called
// from any thread and moves back to TID_IO.
#include "engine/browser/internal_origin/resource_resolver.h"

#include <atomic>
#include <utility>

#include "engine/browser/before_resource_load.h"
#include "engine/browser/browser_impl.h"
#include "engine/browser/engine_context.h"
#include "engine/cef_task.h"
#include "engine/engine_log.h"

namespace engine {

namespace {

// Finishes one request: the handler from GetResourceHandler after a continue, null
// after a cancel. Only the first call counts.
class ResolveCallback : public CefCallback {
 public:
  ResolveCallback(CefRefPtr<CefBrowser> browser,
                  CefRefPtr<CefResourceRequestHandler> handler,
                  CefRefPtr<CefRequest> request,
                  InternalOriginProxy::ResolveDone done)
      : browser_(std::move(browser)),
        handler_(std::move(handler)),
        request_(std::move(request)),
        done_(std::move(done)) {}

  void Continue() override { finish(true); }
  void Cancel() override { finish(false); }

  void finish(bool proceed) {
    if (finished_.exchange(true))
      return;
    CefRefPtr<ResolveCallback> self(this);
    auto run = [self, proceed] {
      CefRefPtr<CefResourceHandler> handler;
      if (proceed)
        handler = self->handler_->GetResourceHandler(self->browser_, nullptr, self->request_);
      self->done_(handler);
    };
    if (CefCurrentlyOn(TID_IO)) {
      run();
    } else if (!CefPostTask(TID_IO, run)) {
      done_(nullptr);
    }
  }

 private:
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefResourceRequestHandler> handler_;
  CefRefPtr<CefRequest> request_;
  InternalOriginProxy::ResolveDone done_;
  std::atomic<bool> finished_{false};

  IMPLEMENT_REFCOUNTING(ResolveCallback);
};

}  // namespace

void resolveResource(int browserId,
                     CefRefPtr<CefRequest> request,
                     InternalOriginProxy::ResolveDone done) {
  EngineContext* engine = EngineContext::get();
  CefRefPtr<BrowserImpl> browser = engine ? engine->browser(browserId) : nullptr;
  CefRefPtr<CefClient> client = browser ? browser->GetClient() : nullptr;
  CefRefPtr<CefRequestHandler> requestHandler = client ? client->GetRequestHandler() : nullptr;
  if (!requestHandler) {
    ENGINE_LOG(WARNING) << "[ResourceResolver] no handler for " << request->GetURL()
                        << " of browser " << browserId;
    done(nullptr);
    return;
  }
  bool disableDefaultHandling = false;
  // The request comes from a document of the browser's page: the main frame stands for it
  // (the proxy cannot tell which frame asked).
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  CefRefPtr<CefResourceRequestHandler> handler = requestHandler->GetResourceRequestHandler(
      browser.get(), frame, request, false, false, "", disableDefaultHandling);
  if (!handler) {
    done(nullptr);
    return;
  }
  CefRefPtr<ResolveCallback> callback =
      new ResolveCallback(browser.get(), handler, request, std::move(done));
  askBeforeResourceLoad(handler, browser.get(), frame, request, callback.get());
}

}  // namespace engine
