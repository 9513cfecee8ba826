// WindowSettings: how the player window is shown (mode, rectangle in physical pixels,
// whether the rectangle is imposed and whether the server manages the window), with its
// dictionary form, print form, equality and the safe-rectangle rule. A plain value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "engine/cef_rect.h"
#include "engine/cef_values.h"

namespace WindowMode {
inline constexpr const char* kFullscreen = "fullscreen";
inline constexpr const char* kMultiFullscreen = "multi_fullscreen";
inline constexpr const char* kFramelessWindow = "frameless_window";
inline constexpr const char* kWindow = "window";
inline constexpr const char* kUnknown = "unknown";
}  // namespace WindowMode

// `value` held to the 32-bit range: edges of rectangles from the server are summed in 64
// bits and saturate instead of wrapping around.
inline int saturatedInt(int64_t value) {
  return static_cast<int>(
      std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

struct WindowSettings {
  std::string mode = WindowMode::kUnknown;
  CefRect rect;
  bool forced_geometry = false;
  bool managed = false;

  // Width and height are both not 0.
  bool hasGeometry() const;
  // The rectangle when it is sane, clamped to the desktop's size; otherwise the default
  // rectangle (a centred window of half the primary monitor). Logs which.
  CefRect saneRect() const;
  // The record of a "window"-style dictionary; absent keys and wrong types give defaults.
  static WindowSettings fromDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  // The dictionary form: "mode", "forced_geometry", "managed", "rect" in this order.
  CefRefPtr<CefDictionaryValue> toDictionary() const;
  // Mode, forced flag, rectangle (logged when it alone differs), then managed.
  bool operator==(const WindowSettings& other) const;

  // (pw / 4, ph / 4, pw / 2, ph / 2) of the primary resolution.
  static CefRect defaultRect();
};

// "WindowSettings{mode=..., rect=(x,y,w,h), forced_geometry=..., managed=...}".
std::ostream& operator<<(std::ostream& out, const WindowSettings& settings);
// "CefRect{x:.. y:.. w:.. h:..}" (log records put a blank before it).
std::ostream& operator<<(std::ostream& out, const CefRect& rect);
