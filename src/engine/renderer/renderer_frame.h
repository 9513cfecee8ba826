// RendererFrame: the web-process object of one frame. It tracks the frame's current
// V8 context: a new global object releases the previous context and creates the next.
// TID_RENDERER only.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <string>

#include "engine/cef_frame.h"
#include "engine/renderer/cef_v8_context.h"

namespace engine {

class RendererBrowser;

class RendererFrame : public CefFrame {
 public:
  RendererFrame(CefRefPtr<RendererBrowser> browser, WebKitFrame* frame);
  ~RendererFrame() override;

  // CefFrame methods (GetURL gives the released document's URL during OnContextReleased):
  bool IsValid() override { return frame_ != nullptr; }
  bool IsMain() override { return main_; }
  CefString GetURL() override;
  CefString GetName() override;
  int64_t GetIdentifier() override { return identifier_; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) override;
  void LoadURL(const CefString& url) override;
  void SendProcessMessage(CefProcessId targetProcess,
                          CefRefPtr<CefProcessMessage> message) override;

  // The frame's current context, null between documents and after the frame is gone.
  CefRefPtr<CefV8Context> context() const { return context_; }
  // A new global object: releases the previous context, then creates the new one.
  void globalCleared();
  // Releases the current context, if any (navigation away, frame or page gone).
  void releaseContext();
  // The name of this frame's document's iframe or frame element whose address is `url`
  // (fragments aside), read in a script world of the engine's own; empty when there is
  // none or the frame has no document.
  std::string childFrameName(const std::string& url);
  // The frame is gone: releases its context and drops the page objects.
  void detach();

 private:
  static void onFrameFinalized(gpointer data, GObject* where);

  CefRefPtr<RendererBrowser> browser_;
  WebKitFrame* frame_;  // weak; null once finalized or detached
  const int64_t identifier_;
  const bool main_;
  std::string name_;        // as of the last document
  std::string contextUrl_;  // the URL of the current context's document
  bool releasing_ = false;  // inside OnContextReleased: GetURL gives contextUrl_
  CefRefPtr<CefV8Context> context_;

  IMPLEMENT_REFCOUNTING(RendererFrame);
};

}  // namespace engine
