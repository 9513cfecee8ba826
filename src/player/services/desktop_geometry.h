// DesktopGeometry: the virtual desktop that spans all monitors, in physical pixels.
#pragma once

#include <cstdint>

struct DesktopGeometry {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const DesktopGeometry&) const = default;
};
