// encodeJpeg: libjpeg-turbo's memory destination; the library's fatal errors come back
// here through a long jump instead of ending the process.
#include "platform/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>

#include <jpeglib.h>

namespace platform {

namespace {

struct Encoder {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

[[noreturn]] void failed(j_common_ptr info) {
  Encoder* encoder = static_cast<Encoder*>(info->client_data);
  (*info->err->format_message)(info, encoder->message);
  std::longjmp(encoder->jump, 1);
}

// Warnings and traces stay out of the process's standard error.
void quiet(j_common_ptr, int) {}

// Holds no object with a destructor: the long jump may leave it from any library call.
bool encode(Encoder& encoder, const BgrxImage& image, int quality) {
  jpeg_compress_struct& info = encoder.info;
  info.err = jpeg_std_error(&encoder.errors);
  encoder.errors.error_exit = failed;
  encoder.errors.emit_message = quiet;
  info.client_data = &encoder;
  if (setjmp(encoder.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &encoder.buffer, &encoder.size);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  constexpr int kRows = 16;
  JSAMPROW rows[kRows];
  while (info.next_scanline < info.image_height) {
    int count = 0;
    for (; count < kRows && info.next_scanline + count < info.image_height; ++count)
      rows[count] = const_cast<JSAMPROW>(image.pixels) +
                    static_cast<size_t>(info.next_scanline + count) * image.stride;
    jpeg_write_scanlines(&info, rows, static_cast<JDIMENSION>(count));
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

bool encodeJpeg(const BgrxImage& image,
                int quality,
                std::vector<uint8_t>& output,
                std::string& error) {
  output.clear();
  if (!image.pixels || image.width <= 0 || image.height <= 0 || image.stride < image.width * 4) {
    error = "no picture to encode";
    return false;
  }
  quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  Encoder encoder;
  const bool ok = encode(encoder, image, quality);
  if (ok)
    output.assign(encoder.buffer, encoder.buffer + encoder.size);
  else
    error = encoder.message;
  free(encoder.buffer);
  return ok;
}

}  // namespace platform
