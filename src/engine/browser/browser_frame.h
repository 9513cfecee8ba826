// BrowserFrame: the browser-process object of one frame of a browser. The web process
// reports each frame's identity, name and address when the frame gets a document; the
// main frame exists from the browser's creation, its identifier known from the first
// report. Used on TID_UI only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cef_frame.h"

namespace engine {

class BrowserImpl;

class BrowserFrame : public CefFrame {
 public:
  BrowserFrame(CefRefPtr<BrowserImpl> browser, int64_t identifier, bool main);

  // CefFrame methods:
  bool IsValid() override { return browser_ != nullptr; }
  bool IsMain() override { return main_; }
  CefString GetURL() override;
  CefString GetName() override { return name_; }
  int64_t GetIdentifier() override { return identifier_; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) override;
  void LoadURL(const CefString& url) override;
  void SendProcessMessage(CefProcessId targetProcess,
                          CefRefPtr<CefProcessMessage> message) override;

  // Engine-internal: the web process's report of a new document.
  void committed(int64_t identifier, const std::string& name, const std::string& url);
  // Engine-internal: the frame is gone; drops the browser reference.
  void detach() { browser_ = nullptr; }

 private:
  CefRefPtr<BrowserImpl> browser_;
  int64_t identifier_;
  bool main_;
  std::string name_;
  std::string url_;

  IMPLEMENT_REFCOUNTING(BrowserFrame);
};

}  // namespace engine
