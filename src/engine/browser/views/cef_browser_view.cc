// Browser views: the browser's web view as a view. The browser starts (URL, OnBrowserCreated,
// OnAfterCreated) when the view first joins a window; closing the browser closes the
// window that the view fills, or else only the view.
#include "engine/browser/views/cef_browser_view.h"

#include <map>

#include "engine/browser/browser_impl.h"
#include "engine/browser/views/cef_window.h"
#include "engine/cef_task.h"
#include "engine/engine_log.h"

namespace {

// Browser views by browser identifier, while their browser is open.
std::map<int, CefBrowserView*>& browserViews() {
  // The pointers own nothing. Each entry must be erased before its view goes away, which onDestroy
  // or the destructor does.
  static std::map<int, CefBrowserView*> views;
  return views;
}

}  // namespace

CefRefPtr<CefBrowserView> CefBrowserView::CreateBrowserView(
    CefRefPtr<CefClient> client,
    const CefString& url,
    const CefBrowserSettings& settings,
    CefRefPtr<CefDictionaryValue> extraInfo,
    CefRefPtr<CefRequestContext>,
    CefRefPtr<CefBrowserViewDelegate> delegate) {
  CefRefPtr<engine::BrowserImpl> browser =
      engine::BrowserImpl::create(client, settings, nullptr, extraInfo);
  if (!browser)
    return nullptr;
  // The URL is only stored here; windowChanged hands it to the browser.
  CefRefPtr<CefBrowserView> view = new CefBrowserView(browser, url.ToString(), delegate);
  view->background_ = settings.background_color;
  return view;
}

CefRefPtr<CefBrowserView> CefBrowserView::wrap(CefRefPtr<engine::BrowserImpl> browser,
                                               const std::string& url,
                                               CefRefPtr<CefBrowserViewDelegate> delegate) {
  return new CefBrowserView(browser, url, delegate);
}

CefRefPtr<CefBrowserView> CefBrowserView::GetForBrowser(CefRefPtr<CefBrowser> browser) {
  if (!browser)
    return nullptr;
  auto it = browserViews().find(browser->GetIdentifier());
  return it == browserViews().end() ? nullptr : it->second;
}

// The map, the "destroy" handler and the host closer all hold a bare `this`, so every path that
// ends the view has to undo all three.
CefBrowserView::CefBrowserView(CefRefPtr<engine::BrowserImpl> browser,
                               const std::string& url,
                               CefRefPtr<CefBrowserViewDelegate> delegate)
    : CefView(GTK_WIDGET(browser->view()), delegate),
      browser_(browser),
      browserDelegate_(delegate),
      url_(url) {
  browserViews()[browser_->GetIdentifier()] = this;
  gtk_widget_set_can_focus(widget_, TRUE);
  destroyHandler_ =
      g_signal_connect(widget_, "destroy", G_CALLBACK(&CefBrowserView::onDestroy), this);
  browser_->setHostCloser([this] { closeHost(); });
}

// After onDestroy has run, browser_ is null and destroyHandler_ is 0, so nothing is undone twice.
CefBrowserView::~CefBrowserView() {
  if (browser_) {
    browser_->setHostCloser(nullptr);
    browserViews().erase(browser_->GetIdentifier());
  }
  if (destroyHandler_)
    g_signal_handler_disconnect(widget_, destroyHandler_);
}

CefRefPtr<CefBrowser> CefBrowserView::GetBrowser() {
  return browser_ && browser_->view() ? browser_.get() : nullptr;
}

void CefBrowserView::SetBackgroundColor(cef_color_t color) {
  CefView::SetBackgroundColor(color);
  GdkRGBA rgba = cefColorToRgba(color);
  if (browser_ && browser_->view())
    webkit_web_view_set_background_color(browser_->view(), &rgba);
}

void CefBrowserView::windowChanged(bool added) {
  CefRefPtr<CefBrowserView> keep(this);
  CefView::windowChanged(added);
  if (!added || started_ || !browser_ || !browser_->view())
    return;
  // Set before the delegate is called, so a window change from inside OnBrowserCreated cannot
  // start the browser again. Moving the view to another window later does not reload the URL
  // either.
  started_ = true;
  if (browserDelegate_)
    browserDelegate_->OnBrowserCreated(this, browser_.get());
  browser_->start(url_);
}

// Closes the window if this view fills it. Otherwise a view without a parent whose browser is
// recyclable is detached with its widget kept, and in the remaining cases the widget is destroyed,
// whose "destroy" signal leads to onDestroy.
void CefBrowserView::closeHost() {
  CefRefPtr<CefBrowserView> keep(this);
  CefRefPtr<CefWindow> window = GetWindow();
  if (window && window->fillChild() == this) {
    window->Close();
    return;
  }
  if (!parent() && browser_ && browser_->recyclable()) {
    // The engine keeps the view; what its destruction would do happens here, in the
    // same order (the browser's close first).
    CefRefPtr<engine::BrowserImpl> browser = browser_;
    browser->destroyView();
    onDestroy(widget_, this);
    return;
  }
  gtk_widget_destroy(widget_);
}

void CefBrowserView::onDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<CefBrowserView*>(data);
  CefRefPtr<CefBrowserView> keep(self);
  // Disconnecting first means that a later destruction of a kept widget does not come back here.
  g_signal_handler_disconnect(self->widget_, self->destroyHandler_);
  self->destroyHandler_ = 0;
  // browser_ is emptied before the delegate hears of it, so GetBrowser already returns null inside
  // OnBrowserDestroyed, which gets the browser as an argument instead.
  CefRefPtr<engine::BrowserImpl> browser = std::move(self->browser_);
  if (!browser)
    return;
  browser->setHostCloser(nullptr);
  browserViews().erase(browser->GetIdentifier());
  if (self->browserDelegate_)
    self->browserDelegate_->OnBrowserDestroyed(self, browser.get());
}
