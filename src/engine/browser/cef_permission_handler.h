// CefPermissionHandler: permission requests of a browser's pages, returned by
// CefClient::GetPermissionHandler. Callbacks run on TID_UI.
#pragma once

#include <cstdint>

#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "engine/cef_ref.h"
#include "engine/cef_string.h"

// Bits of a media access request.
enum cef_media_access_permission_types_t {
  CEF_MEDIA_PERMISSION_NONE = 0,
  CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE = 1 << 0,
  CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE = 1 << 1,
  CEF_MEDIA_PERMISSION_DESKTOP_AUDIO_CAPTURE = 1 << 2,
  CEF_MEDIA_PERMISSION_DESKTOP_VIDEO_CAPTURE = 1 << 3,
};

// Answers a media access request; any thread, only the first call counts.
class CefMediaAccessCallback : public virtual CefBaseRefCounted {
 public:
  // Grants `allowedPermissions`. The page gets its devices only when every requested bit
  // is granted; fewer bits deny the request.
  virtual void Continue(uint32_t allowedPermissions) = 0;
  // Denies the request.
  virtual void Cancel() = 0;
};

class CefPermissionHandler : public virtual CefBaseRefCounted {
 public:
  // A page of `requestingOrigin` asks for `requestedPermissions` (bits above). Return true
  // and answer through `callback` (now or later); false denies the request.
  virtual bool OnRequestMediaAccessPermission(CefRefPtr<CefBrowser> browser,
                                              CefRefPtr<CefFrame> frame,
                                              const CefString& requestingOrigin,
                                              uint32_t requestedPermissions,
                                              CefRefPtr<CefMediaAccessCallback> callback) {
    return false;
  }
};
