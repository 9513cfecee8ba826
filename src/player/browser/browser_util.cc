// Window and view creation for the player program's four kinds of window.
#include "player/browser/browser_util.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>

#include <vector>

#include "common/logger.h"
#include "engine/browser/views/cef_panel.h"
#include "engine/engine_log.h"
#include "engine/thread_check.h"
#include "player/browser/browser_view_delegate.h"
#include "player/browser/browser_window_delegate.h"
#include "player/browser/dialog_window_delegate.h"
#include "player/browser/embedded_resource_provider.h"
#include "player/browser/embedded_web_app_file.h"
#include "player/browser/player_window_delegate.h"
#include "player/browser/proportional_panel.h"
#include "player/renderer/native_frame_names.h"

namespace {

constexpr cef_color_t kBlack = 0xFF000000;

CefRefPtr<CefBrowserView> createView(CefRefPtr<CefClient> client,
                                     const CefString& url,
                                     bool blackBackground,
                                     CefRefPtr<CefDictionaryValue> extraInfo = nullptr) {
  CefBrowserSettings settings;
  if (blackBackground) {
    settings.background_color = kBlack;
  }
  return CefBrowserView::CreateBrowserView(client, url, settings, extraInfo, nullptr,
                                           new BrowserViewDelegate());
}

// The program icon as a pixbuf, or null.
GdkPixbuf* loadIcon() {
  const auto& table = EmbeddedResourceProvider::table();
  auto entry = table.find("img/icon.png");
  if (entry == table.end()) {
    return nullptr;
  }
  std::vector<uint8_t> bytes(entry->second.data, entry->second.data + entry->second.size);
  for (auto& byte : bytes) {
    byte ^= kEmbeddedWebAppKey;
  }
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  if (!gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader, nullptr)) {
    return nullptr;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

}  // namespace

CefRefPtr<CefBrowser> BrowserUtil::CreateBrowser(CefRefPtr<CefClient> client,
                                                 const CefString& url) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefBrowserView> view = createView(client, url, false);
  LOG(INFO) << "[BrowserUtil] CreateBrowser - browser_view="
            << static_cast<const void*>(view.get());
  if (!view) {
    LOG(ERROR) << "[BrowserUtil] CreateBrowserView returned null!";
    return nullptr;
  }
  CefWindow::CreateTopLevelWindow(new BrowserWindowDelegate(view));
  return view->GetBrowser();
}

CefRefPtr<CefBrowser> BrowserUtil::CreatePlayerBrowser(CefRefPtr<CefClient> client,
                                                       const CefString& url) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefBrowserView> view = createView(client, url, true);
  LOG(INFO) << "[BrowserUtil] CreatePlayerBrowser - browser_view="
            << static_cast<const void*>(view.get());
  if (!view) {
    LOG(ERROR) << "[BrowserUtil] CreateBrowserView returned null!";
    return nullptr;
  }
  CefWindow::CreateTopLevelWindow(new PlayerWindowDelegate(view));
  return view->GetBrowser();
}

CefRefPtr<CefBrowser> BrowserUtil::CreateDialogBrowser(CefRefPtr<CefClient> client,
                                                       CefRefPtr<CefBrowserView> parentView,
                                                       const CefString& url,
                                                       const CefRect& bounds) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefBrowserView> view = createView(client, url, false);
  if (!view) {
    LOG(ERROR) << "[BrowserUtil] CreateBrowserView returned null!";
    return nullptr;
  }
  CefWindow::CreateTopLevelWindow(new DialogWindowDelegate(view, parentView, bounds));
  return view->GetBrowser();
}

CefRefPtr<CefBrowser> BrowserUtil::CreateBrowserInPanel(CefRefPtr<CefClient> client,
                                                        CefRefPtr<CefBrowserView> parentView,
                                                        const CefRect& bounds,
                                                        bool initialVisibility) {
  CEF_REQUIRE_UI_THREAD();
  CefRefPtr<CefWindow> window = parentView ? parentView->GetWindow() : nullptr;
  if (!window) {
    LOG(ERROR) << "[BrowserUtil] No parent window available";
    return nullptr;
  }
  LOG(INFO) << "[BrowserUtil] Creating browser with client: "
            << static_cast<const void*>(client.get())
            << "initial_visibility: " << (initialVisibility ? 1 : 0) << "geometry:" << bounds.x
            << ", " << bounds.y << ", " << bounds.width << ", " << bounds.height;
  // Outside content in web processes of its own, which know it before its first document.
  CefRefPtr<CefDictionaryValue> extraInfo = CefDictionaryValue::Create();
  extraInfo->SetBool(kNativeFrameInfoKey, true);
  CefRefPtr<CefBrowserView> view = createView(client, CefString(), true, extraInfo);
  if (!view) {
    LOG(ERROR) << "[BrowserUtil] Failed to create browser view";
    return nullptr;
  }
  CefRefPtr<ProportionalPanel> delegate =
      new ProportionalPanel(bounds.x, bounds.y, bounds.width, bounds.height);
  LOG(INFO) << "[ProportionalPanel] Created with coordinates:" << bounds.x << "," << bounds.y
            << bounds.width << "x" << bounds.height;
  CefRefPtr<CefPanel> panel = CefPanel::CreatePanel(delegate);
  panel->AddChildView(view);
  window->AddChildView(panel);
  window->Layout();
  view->RequestFocus();
  return view->GetBrowser();
}

void BrowserUtil::SetWindowIcon(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  GdkDisplay* display = gdk_display_get_default();
  CefWindowHandle handle = window ? window->GetWindowHandle() : 0;
  GdkWindow* gdkWindow = handle && display && GDK_IS_X11_DISPLAY(display)
                             ? gdk_x11_window_lookup_for_display(display, handle)
                             : nullptr;
  g_autoptr(GdkPixbuf) icon = gdkWindow ? loadIcon() : nullptr;
  if (!icon) {
    ENGINE_LOG(WARNING) << "[BrowserUtil] Failed to load the icon resource.";
    return;
  }
  GList* icons = g_list_append(nullptr, icon);
  gdk_window_set_icon_list(gdkWindow, icons);
  g_list_free(icons);
}
