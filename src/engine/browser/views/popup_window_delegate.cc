// The plain popup window: bounds from the page's window features when it gave a size.
#include "engine/browser/views/popup_window_delegate.h"

namespace engine {

// Reads the page's requested geometry at once, because the window asks for it through
// GetInitialBounds before OnWindowCreated runs; without properties the rectangle stays all zero.
PopupWindowDelegate::PopupWindowDelegate(CefRefPtr<CefBrowserView> view, WebKitWebView* webView)
    : view_(std::move(view)) {
  WebKitWindowProperties* properties = webkit_web_view_get_window_properties(webView);
  GdkRectangle geometry{};
  if (properties)
    webkit_window_properties_get_geometry(properties, &geometry);
  requested_ = CefRect(geometry.x, geometry.y, geometry.width, geometry.height);
}

void PopupWindowDelegate::OnWindowCreated(CefRefPtr<CefWindow> window) {
  if (!view_)
    return;
  window->AddChildView(view_);
  window->Show();
  view_->RequestFocus();
}

void PopupWindowDelegate::OnWindowDestroyed(CefRefPtr<CefWindow>) {
  // Drops the reference to the view; a CanClose after this finds no browser and agrees.
  view_ = nullptr;
}

CefRect PopupWindowDelegate::GetInitialBounds(CefRefPtr<CefWindow>) {
  return requested_;
}

bool PopupWindowDelegate::CanClose(CefRefPtr<CefWindow>) {
  CefRefPtr<CefBrowser> browser = view_ ? view_->GetBrowser() : nullptr;
  // The first attempt starts the page's close and returns false; once the page has agreed, the
  // engine closes the window again and this returns true.
  return !browser || browser->GetHost()->TryCloseBrowser();
}

}  // namespace engine
