// CefResponse: the status line, MIME type and headers that a resource handler gives for
// its answer; the internal-origin proxy writes them out as the HTTP response head.
// Fields are guarded by a lock, so a response may be used from any thread.
#pragma once

#include <map>
#include <mutex>

#include "engine/cef_ref.h"
#include "engine/cef_string.h"

class CefResponse : public virtual CefBaseRefCounted {
 public:
  using HeaderMap = std::multimap<CefString, CefString>;

  // A new response: status 0, empty status text and MIME type, no headers.
  static CefRefPtr<CefResponse> Create();

  int GetStatus();
  void SetStatus(int status);

  CefString GetStatusText();
  void SetStatusText(const CefString& statusText);

  CefString GetMimeType();
  void SetMimeType(const CefString& mimeType);

  // Copies the header map into `headerMap` (replacing its contents).
  void GetHeaderMap(HeaderMap& headerMap);
  // Replaces all headers.
  void SetHeaderMap(const HeaderMap& headerMap);

 private:
  CefResponse() = default;

  std::mutex mutex_;
  int status_ = 0;
  CefString statusText_;
  CefString mimeType_;
  HeaderMap headers_;

  IMPLEMENT_REFCOUNTING(CefResponse);
};
