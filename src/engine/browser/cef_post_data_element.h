// CefPostDataElement: one part of a request body, held as bytes. Fields are guarded by
// a lock, so an element may be filled and read from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "engine/cef_ref.h"

enum cef_postdataelement_type_t {
  PDE_TYPE_EMPTY = 0,
  PDE_TYPE_BYTES,
};

class CefPostDataElement : public virtual CefBaseRefCounted {
 public:
  // A new empty element.
  static CefRefPtr<CefPostDataElement> Create();

  // Makes the element hold a copy of `size` bytes at `bytes` (empty when size is 0).
  void SetToBytes(size_t size, const void* bytes);
  // Makes the element empty.
  void SetToEmpty();

  cef_postdataelement_type_t GetType();
  // The number of bytes held.
  size_t GetBytesCount();
  // Copies up to `size` bytes into `bytes`; returns how many were copied.
  size_t GetBytes(size_t size, void* bytes);

 private:
  CefPostDataElement() = default;

  std::mutex mutex_;
  cef_postdataelement_type_t type_ = PDE_TYPE_EMPTY;
  std::vector<unsigned char> bytes_;

  IMPLEMENT_REFCOUNTING(CefPostDataElement);
};
