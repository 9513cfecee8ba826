// CefBrowserView: the view that shows one browser (its WebKit web view). The browser is
// made with the view; its page starts loading, and the client hears OnAfterCreated,
// once the view first joins a window. Use on TID_UI only.
#pragma once

#include "engine/browser/cef_browser_settings.h"
#include "engine/browser/cef_client.h"
#include "engine/browser/cef_request_context.h"
#include "engine/browser/views/cef_browser_view_delegate.h"
#include "engine/browser/views/cef_view.h"
#include "engine/cef_string.h"
#include "engine/cef_values.h"

namespace engine {
class BrowserImpl;
}

class CefBrowserView : public CefView {
 public:
  // A browser view for `client` that will show `url` (nothing when empty), with the
  // browser's `settings` (background_color paints behind the page). A browser with
  // `extraInfo` gets web processes of its own that hand the info to
  // CefRenderProcessHandler::OnBrowserCreated before the page's first document (its
  // popups report it too). `requestContext` is not used (there is one global context).
  // Null before CefInitialize or after CefShutdown.
  static CefRefPtr<CefBrowserView> CreateBrowserView(CefRefPtr<CefClient> client,
                                                     const CefString& url,
                                                     const CefBrowserSettings& settings,
                                                     CefRefPtr<CefDictionaryValue> extraInfo,
                                                     CefRefPtr<CefRequestContext> requestContext,
                                                     CefRefPtr<CefBrowserViewDelegate> delegate);
  // The browser view that shows `browser`, or null.
  static CefRefPtr<CefBrowserView> GetForBrowser(CefRefPtr<CefBrowser> browser);

  CefRefPtr<CefBrowserView> AsBrowserView() override { return this; }
  // The browser; null once it has closed.
  CefRefPtr<CefBrowser> GetBrowser();
  CefRefPtr<CefBrowserViewDelegate> GetDelegate() { return browserDelegate_; }

  void SetBackgroundColor(cef_color_t color) override;
  void windowChanged(bool added) override;

  // Engine-internal: a browser view around an existing browser (a popup's).
  static CefRefPtr<CefBrowserView> wrap(CefRefPtr<engine::BrowserImpl> browser,
                                        const std::string& url,
                                        CefRefPtr<CefBrowserViewDelegate> delegate);

 private:
  CefBrowserView(CefRefPtr<engine::BrowserImpl> browser,
                 const std::string& url,
                 CefRefPtr<CefBrowserViewDelegate> delegate);
  ~CefBrowserView() override;

  static void onDestroy(GtkWidget* widget, gpointer data);
  // Closes the host of the browser: the window when this view fills it, else the view.
  void closeHost();

  CefRefPtr<engine::BrowserImpl> browser_;
  CefRefPtr<CefBrowserViewDelegate> browserDelegate_;
  std::string url_;
  bool started_ = false;
  gulong destroyHandler_ = 0;
};
