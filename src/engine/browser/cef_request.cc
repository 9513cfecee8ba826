// CefRequest's fields and header lookups.
#include "engine/browser/cef_request.h"

#include "engine/ascii_case.h"

namespace {

bool sameName(const CefString& a, const CefString& b) {
  return ascii::equalsIgnoringCase(std::string_view(a.c_str(), a.length()),
                                   std::string_view(b.c_str(), b.length()));
}

}  // namespace

CefRefPtr<CefRequest> CefRequest::Create() {
  return new CefRequest();
}

CefString CefRequest::GetURL() {
  std::lock_guard lock(mutex_);
  return url_;
}

void CefRequest::SetURL(const CefString& url) {
  std::lock_guard lock(mutex_);
  url_ = url;
}

CefString CefRequest::GetMethod() {
  std::lock_guard lock(mutex_);
  return method_;
}

void CefRequest::SetMethod(const CefString& method) {
  std::lock_guard lock(mutex_);
  method_ = method;
}

void CefRequest::GetHeaderMap(HeaderMap& headerMap) {
  std::lock_guard lock(mutex_);
  headerMap = headers_;
}

void CefRequest::SetHeaderMap(const HeaderMap& headerMap) {
  std::lock_guard lock(mutex_);
  headers_ = headerMap;
}

CefString CefRequest::GetHeaderByName(const CefString& name) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : headers_) {
    if (sameName(key, name))
      return value;
  }
  return {};
}

void CefRequest::SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) {
  std::lock_guard lock(mutex_);
  bool exists = false;
  for (auto it = headers_.begin(); it != headers_.end();) {
    if (!sameName(it->first, name)) {
      ++it;
      continue;
    }
    exists = true;
    if (!overwrite)
      return;
    it = headers_.erase(it);
  }
  if (exists && !overwrite)
    return;
  if (!value.empty())
    headers_.emplace(name, value);
}

CefRefPtr<CefPostData> CefRequest::GetPostData() {
  std::lock_guard lock(mutex_);
  return postData_;
}

void CefRequest::SetPostData(CefRefPtr<CefPostData> postData) {
  std::lock_guard lock(mutex_);
  postData_ = std::move(postData);
}
