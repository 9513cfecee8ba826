// CefResponse's fields.
#include "engine/browser/cef_response.h"

// Every accessor takes the same mutex and copies the field in or out, so a caller never holds a
// reference into guarded state. The lock covers one call only: between SetStatus and SetStatusText
// another thread can read the new status with the old text.
CefRefPtr<CefResponse> CefResponse::Create() {
  return new CefResponse();
}

int CefResponse::GetStatus() {
  std::lock_guard lock(mutex_);
  return status_;
}

void CefResponse::SetStatus(int status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

CefString CefResponse::GetStatusText() {
  std::lock_guard lock(mutex_);
  return statusText_;
}

void CefResponse::SetStatusText(const CefString& statusText) {
  std::lock_guard lock(mutex_);
  statusText_ = statusText;
}

CefString CefResponse::GetMimeType() {
  std::lock_guard lock(mutex_);
  return mimeType_;
}

void CefResponse::SetMimeType(const CefString& mimeType) {
  std::lock_guard lock(mutex_);
  mimeType_ = mimeType;
}

void CefResponse::GetHeaderMap(HeaderMap& headerMap) {
  std::lock_guard lock(mutex_);
  headerMap = headers_;
}

void CefResponse::SetHeaderMap(const HeaderMap& headerMap) {
  std::lock_guard lock(mutex_);
  headers_ = headerMap;
}
