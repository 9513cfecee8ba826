// Popups of the player's browser views open in a window of their own.
#include "player/browser/browser_view_delegate.h"

#include "common/logger.h"
#include "engine/browser/views/cef_window.h"
#include "engine/thread_check.h"
#include "player/browser/browser_window_delegate.h"

// Gives the popup's view a window whose delegate holds on to that view, then returns true, which
// tells the framework that the popup has been placed and needs no default window from it.
bool BrowserViewDelegate::OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browserView,
                                                    CefRefPtr<CefBrowserView> popupBrowserView,
                                                    bool isDevtools) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[BrowserUtil] BrowserViewDelegate::OnPopupBrowserViewCreated";
  CefWindow::CreateTopLevelWindow(new BrowserWindowDelegate(popupBrowserView));
  return true;
}
