// encodeJpeg: libjpeg-turbo with a memory destination of our own, so that the output
// buffer is ours on every path (the library's memory destination frees buffers that
// the caller still points at when it grows). The library's fatal errors come back here
// through a long jump instead of ending the process.
#include "platform/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <new>
#include <stdexcept>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace platform {

namespace {

// The first output buffer; each growth doubles it.
constexpr size_t kFirstBufferSize = 64 * 1024;

struct Encoder {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_destination_mgr destination{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  std::vector<uint8_t>* output = nullptr;  // the destination's buffer, the caller's
};

Encoder* encoderOf(j_compress_ptr info) {
  return static_cast<Encoder*>(info->client_data);
}

[[noreturn]] void failed(j_common_ptr info) {
  Encoder* encoder = static_cast<Encoder*>(info->client_data);
  (*info->err->format_message)(info, encoder->message);
  std::longjmp(encoder->jump, 1);
}

// Warnings and traces stay out of the process's standard error.
void quiet(j_common_ptr, int) {}

// Resizes the output to `size` bytes and points the destination at its bytes from
// `used` on. False when the memory cannot be had; no exception leaves it.
bool resizeOutput(Encoder& encoder, size_t size, size_t used) {
  try {
    encoder.output->resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  encoder.destination.next_output_byte = encoder.output->data() + used;
  encoder.destination.free_in_buffer = size - used;
  return true;
}

void startDestination(j_compress_ptr info) {
  Encoder& encoder = *encoderOf(info);
  if (!resizeOutput(encoder, kFirstBufferSize, 0))
    ERREXIT1(info, JERR_OUT_OF_MEMORY, 10);
}

// The buffer is full: double it, keeping what it holds.
boolean growDestination(j_compress_ptr info) {
  Encoder& encoder = *encoderOf(info);
  const size_t used = encoder.output->size();
  if (!resizeOutput(encoder, used * 2, used))
    ERREXIT1(info, JERR_OUT_OF_MEMORY, 10);
  return TRUE;
}

void finishDestination(j_compress_ptr info) {
  Encoder& encoder = *encoderOf(info);
  encoder.output->resize(encoder.output->size() - encoder.destination.free_in_buffer);
}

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
  encoder.destination.init_destination = startDestination;
  encoder.destination.empty_output_buffer = growDestination;
  encoder.destination.term_destination = finishDestination;
  info.dest = &encoder.destination;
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
  encoder.output = &output;
  if (encode(encoder, image, quality))
    return true;
  output.clear();
  output.shrink_to_fit();
  error = encoder.message;
  return false;
}

}  // namespace platform
