// XScreenCapture: MIT-SHM GetImage of the root window through XCB.
#include "platform/x_screen_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <utility>

namespace platform {

namespace {

std::string xError(const char* what, const xcb_generic_error_t* error) {
  return std::string(what) + " failed (X error " + std::to_string(error ? error->error_code : 0) +
         ")";
}

// True when the screen's root pixels are 32-bit words of 8-bit blue, green and red in
// little-endian order: the form the encoder and scaler take as they are.
bool bgrxScreen(const xcb_setup_t* setup, const xcb_screen_t* screen) {
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
    return false;
  bool bits32 = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth)
      bits32 = it.data->bits_per_pixel == 32;
  }
  if (!bits32)
    return false;
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem;
       xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
         xcb_visualtype_next(&visuals)) {
      const xcb_visualtype_t* v = visuals.data;
      if (v->visual_id == screen->root_visual)
        return v->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v->red_mask == 0xff0000 &&
               v->green_mask == 0xff00 && v->blue_mask == 0xff;
    }
  }
  return false;
}

}  // namespace

XScreenCapture::XScreenCapture(std::string displayName) : displayName_(std::move(displayName)) {}

XScreenCapture::~XScreenCapture() {
  release();
}

void XScreenCapture::release() {
  freeSegment();
  if (connection_)
    xcb_disconnect(connection_);
  connection_ = nullptr;
  root_ = 0;
}

void XScreenCapture::freeSegment() {
  if (connection_ && segment_ && !xcb_connection_has_error(connection_)) {
    xcb_shm_detach(connection_, segment_);
    xcb_flush(connection_);
  }
  segment_ = 0;
  if (memory_)
    shmdt(memory_);
  memory_ = nullptr;
  shmId_ = -1;
  size_ = 0;
}

bool XScreenCapture::connect(std::string& error) {
  if (connection_ && !xcb_connection_has_error(connection_))
    return true;
  release();
  int screenNumber = 0;
  connection_ = xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection_)) {
    error = "cannot open the X display";
    release();
    return false;
  }
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
  if (!shm || !shm->present) {
    error = "the X server has no MIT-SHM extension";
    release();
    return false;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && screens.rem; ++i)
    xcb_screen_next(&screens);
  if (!screens.rem) {
    error = "the X display has no such screen";
    release();
    return false;
  }
  if (!bgrxScreen(setup, screens.data)) {
    error = "the screen's pixel format is not 32-bit BGRX";
    release();
    return false;
  }
  root_ = screens.data->root;
  return true;
}

bool XScreenCapture::ensureSegment(size_t bytes, std::string& error) {
  if (segment_ && size_ == bytes)
    return true;
  freeSegment();
  shmId_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shmId_ < 0) {
    error = "shmget failed";
    return false;
  }
  void* memory = shmat(shmId_, nullptr, 0);
  if (reinterpret_cast<intptr_t>(memory) == -1) {  // shmat's failure value
    shmctl(shmId_, IPC_RMID, nullptr);
    shmId_ = -1;
    error = "shmat failed";
    return false;
  }
  memory_ = static_cast<uint8_t*>(memory);
  size_ = bytes;
  const uint32_t segment = xcb_generate_id(connection_);
  xcb_generic_error_t* attachError =
      xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment, shmId_, 0));
  // Marked for removal at once: the segment goes when the last process detaches it.
  shmctl(shmId_, IPC_RMID, nullptr);
  if (attachError) {
    error = xError("ShmAttach", attachError);
    free(attachError);
    freeSegment();
    return false;
  }
  segment_ = segment;
  return true;
}

bool XScreenCapture::capture(BgrxImage& image, CaptureFailure& failure, std::string& error) {
  failure = CaptureFailure::kDisplay;
  if (!connect(error))
    return false;
  failure = CaptureFailure::kCopy;
  xcb_generic_error_t* xerror = nullptr;
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), &xerror);
  if (!geometry) {
    error = xError("GetGeometry", xerror);
    free(xerror);
    if (xcb_connection_has_error(connection_))
      release();
    return false;
  }
  const int width = geometry->width;
  const int height = geometry->height;
  free(geometry);
  if (width <= 0 || height <= 0) {
    error = "the root window has no size";
    return false;
  }
  const size_t stride = static_cast<size_t>(width) * 4;
  if (!ensureSegment(stride * static_cast<size_t>(height), error)) {
    failure = CaptureFailure::kMemory;
    return false;
  }
  xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
      connection_,
      xcb_shm_get_image(connection_, root_, 0, 0, static_cast<uint16_t>(width),
                        static_cast<uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
      &xerror);
  if (!reply) {
    error = xError("ShmGetImage", xerror);
    free(xerror);
    if (xcb_connection_has_error(connection_))
      release();
    return false;
  }
  free(reply);
  image.pixels = memory_;
  image.width = width;
  image.height = height;
  image.stride = static_cast<int>(stride);
  return true;
}

}  // namespace platform
