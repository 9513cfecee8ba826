// BrowserUtil: the one place where the browser process makes windows: the player
// window, the settings dialog, diagnostic windows, and content browsers in panels of the
// player window.
//
// Threads: TID_UI only. Nothing is kept between calls.
#pragma once

#include "engine/browser/cef_client.h"
#include "engine/browser/views/cef_browser_view.h"
#include "engine/browser/views/cef_window.h"
#include "engine/cef_browser.h"
#include "engine/cef_rect.h"
#include "engine/cef_string.h"

class BrowserUtil {
 public:
  // A plain window (white, resizable, shown) with a browser of `client` on `url`; null
  // when no browser view could be made.
  static CefRefPtr<CefBrowser> CreateBrowser(CefRefPtr<CefClient> client, const CefString& url);
  // The player window (black, hidden until the window manager shows it) with a browser
  // of `client` on `url`; null when no browser view could be made.
  static CefRefPtr<CefBrowser> CreatePlayerBrowser(CefRefPtr<CefClient> client,
                                                   const CefString& url);
  // The settings dialog at screen rectangle `bounds`, above the window of `parentView`.
  static CefRefPtr<CefBrowser> CreateDialogBrowser(CefRefPtr<CefClient> client,
                                                   CefRefPtr<CefBrowserView> parentView,
                                                   const CefString& url,
                                                   const CefRect& bounds);
  // A content browser (nothing loaded yet) in a panel at `bounds` inside the window of
  // `parentView`; null when that view has no window or no browser view could be made.
  static CefRefPtr<CefBrowser> CreateBrowserInPanel(CefRefPtr<CefClient> client,
                                                    CefRefPtr<CefBrowserView> parentView,
                                                    const CefRect& bounds,
                                                    bool initialVisibility);
  // Gives `window` the program's icon (the web application's "img/icon.png"); when it
  // cannot be loaded the engine log says so and the window keeps its default icon.
  static void SetWindowIcon(CefRefPtr<CefWindow> window);
};
