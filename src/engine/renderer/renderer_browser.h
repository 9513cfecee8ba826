// RendererBrowser: the web-process object of one browser (one WebKitWebPage). It holds
// the page's frames, receives the browser process's messages and marks requests to the
// internal hosts with the browser's identifier. TID_RENDERER only.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <map>

#include "engine/cef_browser.h"
#include "engine/renderer/renderer_frame.h"

namespace engine {

class RendererBrowser : public CefBrowser {
 public:
  explicit RendererBrowser(WebKitWebPage* page);
  ~RendererBrowser() override;

  // CefBrowser methods:
  int GetIdentifier() override { return identifier_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool IsLoading() override;
  void Reload() override;

  // Connects the page's signals.
  void open();
  // The page, null once it is gone.
  WebKitWebPage* page() const { return page_; }
  // The frame object for `frame`, made on first use.
  CefRefPtr<RendererFrame> frameFor(WebKitFrame* frame);
  // A frame has a new global object.
  void globalCleared(WebKitFrame* frame);
  // A frame object lost its WebKit frame.
  void frameGone(int64_t identifier);
  // Sends an engine message to the browser process; false when the page is gone.
  bool sendToBrowser(const char* name, GVariant* parameters);

 private:
  static void onPageFinalized(gpointer data, GObject* where);
  static gboolean onUserMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer data);
  static gboolean onSendRequest(WebKitWebPage* page,
                                WebKitURIRequest* request,
                                WebKitURIResponse* redirect,
                                gpointer data);
  void close();

  WebKitWebPage* page_;  // weak
  const int identifier_;
  std::map<int64_t, CefRefPtr<RendererFrame>> frames_;

  IMPLEMENT_REFCOUNTING(RendererBrowser);
};

}  // namespace engine
