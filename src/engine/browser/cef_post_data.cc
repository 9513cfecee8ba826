// CefPostData's element list.
#include "engine/browser/cef_post_data.h"

#include <algorithm>

CefRefPtr<CefPostData> CefPostData::Create() {
  return new CefPostData();
}

size_t CefPostData::GetElementCount() {
  std::lock_guard lock(mutex_);
  return elements_.size();
}

void CefPostData::GetElements(ElementVector& elements) {
  std::lock_guard lock(mutex_);
  elements = elements_;
}

bool CefPostData::AddElement(CefRefPtr<CefPostDataElement> element) {
  if (!element)
    return false;
  std::lock_guard lock(mutex_);
  elements_.push_back(std::move(element));
  return true;
}

bool CefPostData::RemoveElement(CefRefPtr<CefPostDataElement> element) {
  std::lock_guard lock(mutex_);
  auto it = std::find(elements_.begin(), elements_.end(), element);
  if (it == elements_.end())
    return false;
  elements_.erase(it);
  return true;
}

void CefPostData::RemoveElements() {
  std::lock_guard lock(mutex_);
  elements_.clear();
}
