// Immutable byte values.
#include <cstring>

#include "engine/cef_values.h"

// Copies the bytes in, so the caller may free its buffer afterwards; null data passes only with
// size 0 and gives an empty value. Nothing here changes the bytes later, which lets GetRawData
// hand out a pointer into them.
CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t size) {
  if (!data && size)
    return nullptr;
  CefRefPtr<CefBinaryValue> value = new CefBinaryValue;
  const auto* bytes = static_cast<const unsigned char*>(data);
  value->bytes_.assign(bytes, bytes + size);
  return value;
}

bool CefBinaryValue::IsSame(CefRefPtr<CefBinaryValue> that) {
  return that.get() == this;
}

bool CefBinaryValue::IsEqual(CefRefPtr<CefBinaryValue> that) {
  return that && that->bytes_ == bytes_;
}

CefRefPtr<CefBinaryValue> CefBinaryValue::Copy() {
  return Create(bytes_.data(), bytes_.size());
}

size_t CefBinaryValue::GetSize() {
  return bytes_.size();
}

const void* CefBinaryValue::GetRawData() {
  return bytes_.data();
}

size_t CefBinaryValue::GetData(void* buffer, size_t bufferSize, size_t dataOffset) {
  if (!buffer || dataOffset >= bytes_.size())
    return 0;
  // The check above keeps this subtraction from wrapping: 10 bytes read from offset 8 into a
  // 4-byte buffer give 2.
  const size_t count = std::min(bufferSize, bytes_.size() - dataOffset);
  memcpy(buffer, bytes_.data() + dataOffset, count);
  return count;
}
