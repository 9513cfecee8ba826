// scaleBgrx over cairo image surfaces: RGB24 is exactly the BGRX layout in memory on
// little-endian machines.
#include "platform/image_scale.h"

#include <cairo.h>

#include <cstddef>

namespace platform {

// Draws the source picture into a caller-owned buffer through a scaled cairo context. Both
// surfaces only borrow their pixels, so `source` must stay valid during the call, and `storage`
// unchanged in size for as long as `result` is used. `result` is written only on success, while
// `storage` may already be overwritten when the call fails.
bool scaleBgrx(const BgrxImage& source,
               int width,
               int height,
               std::vector<uint8_t>& storage,
               BgrxImage& result) {
  if (!source.pixels || source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0)
    return false;
  // cairo returns -1 for a width it cannot handle.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
  if (stride <= 0)
    return false;
  storage.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
  cairo_surface_t* from =
      cairo_image_surface_create_for_data(const_cast<uint8_t*>(source.pixels), CAIRO_FORMAT_RGB24,
                                          source.width, source.height, source.stride);
  cairo_surface_t* to = cairo_image_surface_create_for_data(storage.data(), CAIRO_FORMAT_RGB24,
                                                            width, height, stride);
  bool ok = false;
  if (cairo_surface_status(from) == CAIRO_STATUS_SUCCESS &&
      cairo_surface_status(to) == CAIRO_STATUS_SUCCESS) {
    cairo_t* cr = cairo_create(to);
    // Must come before the source is set, as cairo ties the pattern to the transformation in force
    // then. From 1920 to 480 pixels the factor is 0.25.
    cairo_scale(cr, static_cast<double>(width) / source.width,
                static_cast<double>(height) / source.height);
    cairo_set_source_surface(cr, from, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    // Edge pixels average with their own colour, not with black outside the picture.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    // Replaces the target's pixels instead of blending with them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_surface_flush(to);
    ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
  }
  cairo_surface_destroy(to);
  cairo_surface_destroy(from);
  if (!ok)
    return false;
  result.pixels = storage.data();
  result.width = width;
  result.height = height;
  result.stride = stride;
  return true;
}

}  // namespace platform
