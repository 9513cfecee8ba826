// What the WindowManager tests share: the server's "window" message, a rectangle read back
// from X, and the windowed settings every suite starts from.
#pragma once

#include <ostream>
#include <vector>

#include "common/settings.h"
#include "engine/cef_values.h"

namespace window_manager_test {

// A "window" message of `mode`, with "rect" when `rect` holds its four numbers.
inline CefRefPtr<CefDictionaryValue> windowMessage(const char* mode,
                                                   bool managed,
                                                   const std::vector<int>& rect = {}) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetString("mode", mode);
  d->SetBool("managed", managed);
  if (!rect.empty()) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    for (size_t i = 0; i < rect.size(); ++i) {
      list->SetInt(i, rect[i]);
    }
    d->SetList("rect", list);
  }
  return d;
}

struct Rect {
  int x, y, width, height;
  bool operator==(const Rect&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

// The stored settings of a plain 800 x 600 window at 100,100 in no special mode.
inline void storeWindowedSettings() {
  for (const char* name : {"fullScreen", "extendedFullScreen", "frameless", "managed",
                           "forceGeometry", "qtGeometryAdjusted"}) {
    Settings::setInt64(name, 0);
  }
  Settings::setBool("windowed", true);
  Settings::setInt64("left", 100);
  Settings::setInt64("top", 100);
  Settings::setInt64("width", 800);
  Settings::setInt64("height", 600);
}

}  // namespace window_manager_test
