// Pictures of the whole X desktop: the root window of the display's default screen,
// copied through a shared-memory segment (MIT-SHM GetImage) on a connection of this
// object's own. The root window's size is read for every picture, so a changed screen
// gives a picture of the new size. XCB reports each request's error with its reply, so
// a failed copy (the screen shrank between size and copy) fails that picture only and
// touches no process-wide X error handler.
//
// One thread at a time; the object may move between threads between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bgrx_image.h"

struct xcb_connection_t;

namespace platform {

// The step at which a capture failed.
enum class CaptureFailure {
  kDisplay,  // no display, no MIT-SHM, no such screen or an unusable pixel format
  kMemory,   // no shared-memory segment of the picture's size
  kCopy,     // the size or the pixels could not be read
};

class XScreenCapture {
 public:
  // `displayName` empty: $DISPLAY.
  explicit XScreenCapture(std::string displayName = {});
  ~XScreenCapture();
  XScreenCapture(const XScreenCapture&) = delete;
  XScreenCapture& operator=(const XScreenCapture&) = delete;

  // Copies the desktop. True with `image` pointing into memory of this object, valid
  // until the next call or release(); false with `failure` and `error` set.
  bool capture(BgrxImage& image, CaptureFailure& failure, std::string& error);

  // Closes the connection and frees the segment; the next capture opens them again.
  void release();

 private:
  bool connect(std::string& error);
  bool ensureSegment(size_t bytes, std::string& error);
  void freeSegment();

  std::string displayName_;
  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  uint32_t segment_ = 0;  // the server's name of the attached segment, 0 for none
  int shmId_ = -1;
  uint8_t* memory_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform
