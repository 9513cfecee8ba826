// JPEG encoding of BGRX pictures into memory with libjpeg-turbo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bgrx_image.h"

namespace platform {

// Encodes `image` at `quality` (libjpeg's scale: 1 to 100; values outside are taken as
// the nearest end) into `output`. False with `error` set (the library's message) when
// the encoder fails; `output` is then empty.
bool encodeJpeg(const BgrxImage& image,
                int quality,
                std::vector<uint8_t>& output,
                std::string& error);

}  // namespace platform
