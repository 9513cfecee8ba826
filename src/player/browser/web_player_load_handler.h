// WebPlayerLoadHandler: where a native frame's client reports the main-frame load
// events of its browser (the native-frame manager). TID_UI.
#pragma once

#include <cstdint>

#include "engine/cef_string.h"

class WebPlayerLoadHandler {
 public:
  virtual ~WebPlayerLoadHandler() = default;
  virtual void OnLoadStart(const CefString& uuid) = 0;
  virtual void OnLoadEnd(const CefString& uuid) = 0;
  virtual void OnLoadError(const CefString& uuid,
                           int32_t errorCode,
                           const CefString& errorText,
                           const CefString& failedUrl) = 0;
};
