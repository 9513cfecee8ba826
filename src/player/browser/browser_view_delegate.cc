// Popups of the player's browser views open in a window of their own.
#include "player/browser/browser_view_delegate.h"

#include "common/logger.h"
#include "engine/browser/views/cef_window.h"
#include "player/browser/browser_window_delegate.h"

bool BrowserViewDelegate::OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browserView,
                                                    CefRefPtr<CefBrowserView> popupBrowserView,
                                                    bool isDevtools) {
  LOG(INFO) << "[BrowserUtil] BrowserViewDelegate::OnPopupBrowserViewCreated";
  CefWindow::CreateTopLevelWindow(new BrowserWindowDelegate(popupBrowserView));
  return true;
}
