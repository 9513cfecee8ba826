// CefBrowser: one page shown in one web view. The browser process and the web process
// each have their own object for it, with the same identifier. Use it on the thread
// that gave it to you (TID_UI in the browser process, TID_RENDERER in a web process).
#pragma once

#include <cstdint>

#include "engine/cef_browser_host.h"
#include "engine/cef_frame.h"
#include "engine/cef_ref.h"

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  // The browser's identity, equal in both processes.
  virtual int GetIdentifier() = 0;
  // True when `that` stands for the same browser (also across objects of one process).
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  // The top frame; null in a web process whose page is gone.
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  // The frame with `identifier`, or null when the browser has no such frame.
  virtual CefRefPtr<CefFrame> GetFrame(int64_t identifier) = 0;
  // The browser-process host of the browser; null in a web process.
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  // True while the main frame is loading.
  virtual bool IsLoading() = 0;
  // Loads the main frame's document again.
  virtual void Reload() = 0;
};
