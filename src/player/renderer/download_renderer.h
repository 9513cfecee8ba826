// cef.net.download / abortDownload: the page's half of downloads. It keeps the page's
// progress and completion functions of each download, asks the browser process to start
// or abort it and turns the browser's reports into calls of those functions. Each page
// context gets its own DownloadRenderer with ids from 0 and a tag of its own that travels
// with every download, so that reports of an earlier context's downloads are dropped.
//
// Threads: TID_RENDERER only.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "engine/cef_frame.h"
#include "engine/cef_string.h"
#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_handler.h"
#include "engine/renderer/cef_v8_value.h"

class DownloadRenderer : public CefV8Handler {
 public:
  explicit DownloadRenderer(CefRefPtr<CefV8Context> context);

  // Sets download and abortDownload on `net` (the cef.net object).
  static void bindNet(CefRefPtr<DownloadRenderer> handler, CefRefPtr<CefV8Value> net);

  // CefV8Handler methods:
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

  // The browser's "downloadProgress" and "downloadComplete" reports; `contextTag` is the
  // tag the download was started with.
  void onDownloadProgress(int id, const std::string& json, int contextTag);
  void onDownloadComplete(int id, const std::string& json, int contextTag);
  // The page context goes: asks the browser, through `frame` (may be null), to abort
  // every pending download, then forgets the context and the downloads.
  void onContextReleased(CefRefPtr<CefFrame> frame);

  int contextTag() const { return contextTag_; }
  size_t pendingCount() const { return pending_.size(); }

 private:
  // Calls the progress (or completion) function of `id` with the report.
  bool deliver(int id, const std::string& json, int contextTag, bool completion);

  CefRefPtr<CefV8Context> context_;
  std::atomic<int32_t> nextId_{0};
  std::map<int32_t, std::pair<int64_t, int64_t>> pending_;
  const int contextTag_;

  IMPLEMENT_REFCOUNTING(DownloadRenderer);
};
