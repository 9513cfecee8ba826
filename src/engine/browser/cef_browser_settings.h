// CefBrowserSettings: per-browser settings given at creation. Colours are 32-bit ARGB
// values (0xAARRGGBB).
#pragma once

#include <cstdint>

using cef_color_t = uint32_t;

struct CefBrowserSettings {
  // Colour shown before and behind the page; 0 (fully transparent) keeps the engine's
  // default white.
  cef_color_t background_color = 0;
};
