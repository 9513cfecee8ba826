// BrowserImpl: the browser-process object of one browser, a WebKitWebView in the
// engine's web context. It keeps the frame table that its web process reports, hands
// that process's messages to the client, and reports the process's end. Used on
// TID_UI; the identifier and client may be read from any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>

#include "engine/browser/browser_frame.h"
#include "engine/cef_browser_host.h"
#include "engine/browser/cef_client.h"
#include "engine/cef_browser.h"

namespace engine {

class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  // A new browser on a new view (floating reference sunk and held here).
  BrowserImpl(CefRefPtr<CefClient> client, WebKitWebView* view);
  ~BrowserImpl() override;

  // CefBrowser methods:
  int GetIdentifier() override { return identifier_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool IsLoading() override;
  void Reload() override;

  // CefBrowserHost methods:
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  CefRefPtr<CefClient> GetClient() override { return client_; }

  // Connects the view's signals and puts the browser into the engine's table.
  void open();
  // The view, null once it is destroyed.
  WebKitWebView* view() const { return view_; }
  // Sends an engine user message to the page; false when the view is gone.
  bool sendToPage(const char* name, GVariant* parameters);

 private:
  static gboolean onUserMessage(WebKitWebView* view, WebKitUserMessage* message,
                                gpointer data);
  static void onProcessTerminated(WebKitWebView* view,
                                  WebKitWebProcessTerminationReason reason, gpointer data);
  static void onDestroy(GtkWidget* widget, gpointer data);

  void frameCommitted(int64_t identifier, bool main, const std::string& name,
                      const std::string& url);
  void frameDetached(int64_t identifier);
  void processMessage(int64_t frameIdentifier, const std::string& name, GVariant* arguments);
  void close();

  CefRefPtr<CefClient> client_;
  WebKitWebView* view_;  // owned reference, null after close
  const int identifier_;
  CefRefPtr<BrowserFrame> mainFrame_;
  std::map<int64_t, CefRefPtr<BrowserFrame>> frames_;  // by identifier, main frame included
  gulong messageHandler_ = 0;
  gulong terminatedHandler_ = 0;
  gulong destroyHandler_ = 0;

  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

}  // namespace engine
