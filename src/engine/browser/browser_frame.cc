// Browser-process frames: calls that WebKit offers for the main frame go to the web
// view; the others travel to the web process as engine messages naming the frame.
#include "engine/browser/browser_frame.h"

#include "engine/browser/engine_pages.h"

#include "engine/browser/browser_impl.h"
#include "engine/engine_log.h"
#include "engine/engine_messages.h"
#include "engine/value_variant.h"

namespace engine {

// BrowserImpl creates the main frame with identifier -1, before any report, and committed() fills
// in the real one later. The browser reference taken here lasts until detach(), which is also what
// makes IsValid() false.
BrowserFrame::BrowserFrame(CefRefPtr<BrowserImpl> browser, int64_t identifier, bool main)
    : browser_(browser), identifier_(identifier), main_(main) {}

// The main frame answers with the view's current address, which can differ from the last one
// reported through committed(). Once detached it falls back to url_.
CefString BrowserFrame::GetURL() {
  if (main_ && browser_ && browser_->view()) {
    const char* uri = webkit_web_view_get_uri(browser_->view());
    return uri ? uri : "";
  }
  return url_;
}

CefRefPtr<CefBrowser> BrowserFrame::GetBrowser() {
  return browser_.get();
}

void BrowserFrame::ExecuteJavaScript(const CefString& code,
                                     const CefString& scriptUrl,
                                     int startLine) {
  if (!browser_)
    return;
  // The variant type "t" is unsigned, so the signed identifier is cast on the way out and keeps
  // its bits; BrowserImpl casts back when it reads a report.
  browser_->sendToPage(messages::kExecuteJavaScript,
                       g_variant_new("(tssi)", static_cast<guint64>(identifier_), code.c_str(),
                                     scriptUrl.c_str(), static_cast<gint32>(startLine)));
}

void BrowserFrame::LoadURL(const CefString& url) {
  if (!browser_ || !browser_->view())
    return;
  if (main_) {
    // Going through loadUri rather than straight to the view lets the address wait while the blank
    // first document is still loading.
    browser_->loadUri(EnginePages::engineUrl(url.ToString()));
    return;
  }
  browser_->sendToPage(messages::kLoadUrl,
                       g_variant_new("(ts)", static_cast<guint64>(identifier_), url.c_str()));
}

void BrowserFrame::SendProcessMessage(CefProcessId targetProcess,
                                      CefRefPtr<CefProcessMessage> message) {
  if (!message || !message->IsValid())
    return;
  if (targetProcess != PID_RENDERER) {
    ENGINE_LOG(WARNING) << "[BrowserFrame] message " << message->GetName()
                        << " not sent: the browser process only sends to PID_RENDERER";
    return;
  }
  if (!browser_) {
    ENGINE_LOG(WARNING) << "[BrowserFrame] message " << message->GetName()
                        << " not sent: the frame is gone";
    return;
  }
  // The arguments are converted before invalidate() gives up the caller's message. From then on
  // the message counts as used, even if sendToPage finds no view.
  GVariant* arguments = listToVariant(message->GetArgumentList());
  message->invalidate();
  if (!browser_->sendToPage(messages::kProcessMessage,
                            g_variant_new("(ts@av)", static_cast<guint64>(identifier_),
                                          message->GetName().c_str(), arguments))) {
    ENGINE_LOG(WARNING) << "[BrowserFrame] message " << message->GetName()
                        << " not sent: the browser is closed";
  }
}

void BrowserFrame::committed(int64_t identifier, const std::string& name, const std::string& url) {
  identifier_ = identifier;
  name_ = name;
  url_ = url;
}

}  // namespace engine
