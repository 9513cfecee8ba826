// CefPostData: the body of a request as an ordered list of elements, sent one after the
// other. Guarded by a lock, so it may be filled and read from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "engine/browser/cef_post_data_element.h"
#include "engine/cef_ref.h"

class CefPostData : public virtual CefBaseRefCounted {
 public:
  using ElementVector = std::vector<CefRefPtr<CefPostDataElement>>;

  // A new body without elements.
  static CefRefPtr<CefPostData> Create();

  size_t GetElementCount();
  // Copies the element list into `elements` (replacing its contents).
  void GetElements(ElementVector& elements);
  // Appends `element`; false for a null element.
  bool AddElement(CefRefPtr<CefPostDataElement> element);
  // Removes `element`; false when it is not in the list.
  bool RemoveElement(CefRefPtr<CefPostDataElement> element);
  void RemoveElements();

 private:
  CefPostData() = default;

  std::mutex mutex_;
  ElementVector elements_;

  IMPLEMENT_REFCOUNTING(CefPostData);
};
