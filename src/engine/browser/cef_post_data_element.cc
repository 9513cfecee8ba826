// CefPostDataElement's byte store.
#include "engine/browser/cef_post_data_element.h"

#include <algorithm>
#include <cstring>

CefRefPtr<CefPostDataElement> CefPostDataElement::Create() {
  return new CefPostDataElement();
}

void CefPostDataElement::SetToBytes(size_t size, const void* bytes) {
  std::lock_guard lock(mutex_);
  const auto* begin = static_cast<const unsigned char*>(bytes);
  if (size > 0 && begin)
    bytes_.assign(begin, begin + size);
  else
    bytes_.clear();
  type_ = PDE_TYPE_BYTES;
}

void CefPostDataElement::SetToEmpty() {
  std::lock_guard lock(mutex_);
  bytes_.clear();
  type_ = PDE_TYPE_EMPTY;
}

cef_postdataelement_type_t CefPostDataElement::GetType() {
  std::lock_guard lock(mutex_);
  return type_;
}

size_t CefPostDataElement::GetBytesCount() {
  std::lock_guard lock(mutex_);
  return bytes_.size();
}

size_t CefPostDataElement::GetBytes(size_t size, void* bytes) {
  std::lock_guard lock(mutex_);
  const size_t count = std::min(size, bytes_.size());
  if (count > 0 && bytes)
    std::memcpy(bytes, bytes_.data(), count);
  return bytes ? count : 0;
}
