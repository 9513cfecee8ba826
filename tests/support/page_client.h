// The browser-side client of tests that serve their pages themselves: every request is
// answered from `pages` by its URL path as HTML, an unknown path with an empty page. The
// web processes' messages are left to the subclass, which also counts references. Also
// the small window that shows such a page.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>

#include "engine/browser/cef_client.h"
#include "engine/browser/cef_request_handler.h"
#include "engine/browser/cef_resource_request_handler.h"
#include "engine/browser/cef_stream.h"
#include "engine/browser/cef_stream_resource_handler.h"
#include "engine/browser/create_browser.h"
#include "engine/cef_url.h"
#include "support/engine_loop.h"

namespace velkor::test {

class PageClient : public CefClient, public CefRequestHandler, public CefResourceRequestHandler {
 public:
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser>,
                                                                 CefRefPtr<CefFrame>,
                                                                 CefRefPtr<CefRequest>,
                                                                 bool,
                                                                 bool,
                                                                 const CefString&,
                                                                 bool&) override {
    return this;
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>,
                                                   CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    CefURLParts parts;
    CefParseURL(request->GetURL(), parts);
    auto it = pages.find(parts.path.ToString());
    std::string body = it == pages.end() ? "" : it->second;
    return new CefStreamResourceHandler("text/html",
                                        CefStreamReader::CreateForData(body.data(), body.size()));
  }

  std::map<std::string, std::string> pages;
};

// A browser of `client` that shows `url` in a new 320 x 200 top-level window, which is
// put into `window`.
inline CefRefPtr<CefBrowser> openPage(CefRefPtr<CefClient> client,
                                      const std::string& url,
                                      GtkWidget*& window) {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  CefRefPtr<CefBrowser> browser = engine::createBrowser(client, url, GTK_CONTAINER(window));
  gtk_widget_show_all(window);
  return browser;
}

// Destroys `window` when there is one and lets the engine finish with it.
inline void closePage(GtkWidget*& window) {
  if (window)
    gtk_widget_destroy(window);
  window = nullptr;
  runUntil([] { return false; }, 0.2);
}

}  // namespace velkor::test
