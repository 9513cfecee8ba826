// Down-scaling of BGRX pictures with averaging: every target pixel is the mean of the
// source pixels it covers (cairo's "good" filter, a box kernel for reductions).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bgrx_image.h"

namespace platform {

// Scales `source` to `width` x `height` (both at least 1) into `storage`; the result
// points into `storage`. False when the scaler fails (no memory).
bool scaleBgrx(const BgrxImage& source,
               int width,
               int height,
               std::vector<uint8_t>& storage,
               BgrxImage& result);

}  // namespace platform
