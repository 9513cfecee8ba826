// IpcDownloadCallback: carries one download's reports back to the frame that asked for
// it: "downloadProgress" for progress and "downloadComplete" for the one completion,
// each with the download id, the JSON text and the page context's tag.
//
// Threads: Success and Failure may be called on any thread; they move to TID_UI.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cef_browser.h"
#include "engine/cef_ref.h"

class IpcDownloadCallback : public virtual CefBaseRefCounted {
 public:
  // `originFrameId` -1 stands for the browser's main frame. `contextTag` names the page
  // context that started the download; the page drops reports of another context.
  IpcDownloadCallback(int id, CefRefPtr<CefBrowser> browser, int64_t originFrameId, int contextTag);
  ~IpcDownloadCallback() override;

  // A progress report. Without its frame the download is aborted.
  virtual void Success(const std::string& json);
  // The completion report (success included); `code` is not sent on. Without its frame
  // the report is dropped.
  virtual void Failure(int code, const std::string& json);

  int id() const { return id_; }

 private:
  // The origin frame, or null.
  CefRefPtr<CefFrame> originFrame();
  void send(CefRefPtr<CefFrame> frame, const char* name, const std::string& json);

  int id_;
  CefRefPtr<CefBrowser> browser_;
  int64_t originFrameId_;
  int contextTag_;

  IMPLEMENT_REFCOUNTING(IpcDownloadCallback);
};
