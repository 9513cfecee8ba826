// RemoteViewManager: the player's screen seen and driven from afar. It takes JPEG
// pictures of the whole desktop (the root window of the X screen, downscaled to a
// maximum width) for https://content/screenshot, and injects pointer clicks, swipes and
// typed text with XTest. Browser process; one object, made on first use and never
// destroyed.
//
// Threads: start, stop and all input on TID_UI; screenCapture on TID_IO. The capture
// settings are shared between the two under a lock; the X connections belong to one
// thread each (capture: TID_IO, input: TID_UI).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cef_values.h"
#include "platform/bgrx_image.h"
#include "platform/x_input_injector.h"
#include "platform/x_screen_capture.h"

class RemoteViewManager {
 public:
  static RemoteViewManager& instance();

  RemoteViewManager(const RemoteViewManager&) = delete;
  RemoteViewManager& operator=(const RemoteViewManager&) = delete;

  // TID_UI. `arguments`' first entry is a dictionary with the optional integers
  // "maxsize" (largest picture width; 0 or less: none; kept when absent) and "quality"
  // (JPEG quality 0 to 100, 80 when absent). Starts capture.
  void startScreenCapture(CefRefPtr<CefListValue> arguments);
  // TID_UI. Stops capture; the capture connection is closed on TID_IO afterwards.
  void stopScreenCapture();

  // TID_IO. A fresh JPEG picture of the desktop; empty when capture is stopped or fails.
  std::vector<uint8_t> screenCapture();

  // Any thread. Encodes `bitmap` at `quality` into `output`; true when it holds the
  // picture.
  static bool encodeJpeg(const platform::BgrxImage& bitmap,
                         std::vector<uint8_t>& output,
                         int quality);

  // TID_UI (reads the current keymap). The key for `token`: a "%Name;" token of the
  // table, else the first byte of `token` as a character. The X keycode in the low byte,
  // modifier bits in the high byte (1: Shift); 0 when no key types it.
  uint16_t keyTokenToVk(const std::string& token);
  // TID_UI. Types the key of `token` with its modifiers in one go.
  void sendKey(const std::string& token);
  // TID_UI. Types `text`: each byte as a key, "%Name;" tokens as named keys.
  void text(const std::string& text);
  // TID_UI. 1 left press, 2 left release, 4 right press, any other right release, where
  // the pointer is; the number of events sent.
  int injectMouseClick(int code);
  // TID_UI. Positions are in 1/100000 of the desktop's width and height. A short touch
  // is a left click, a long one a right click, at the point.
  void touch(int32_t x, int32_t y, bool longTouch);
  // TID_UI. Presses the left button at (x1, y1) now and releases it at (x2, y2) 500 ms
  // later (finishSwipe on TID_UI).
  void swipe(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void finishSwipe(int32_t x2, int32_t y2);
  // TID_UI. A position in 1/100000 units as a desktop pixel.
  int32_t scaleX(int32_t v);
  int32_t scaleY(int32_t v);
  // ((v + 1) * size) / 100000 + origin - 1 in 64-bit arithmetic, truncated: 0 lands one
  // pixel before `origin`, 99999 and 100000 on the last pixel.
  static int32_t toPixel(int32_t v, int32_t size, int32_t origin);

  // The picture size for a desktop of `width` x `height` under `maxsize`: the width
  // limited to `maxsize` when that is positive, the height in proportion (at least 1).
  static void targetSize(int width, int height, int maxsize, int& targetWidth, int& targetHeight);

 private:
  RemoteViewManager() = default;

  struct CaptureSettings {
    int32_t maxsize = 0;
    int32_t quality = 80;
    bool started = false;
  };
  CaptureSettings settings();
  void placeCursor(int32_t x, int32_t y);

  std::mutex lock_;
  CaptureSettings settings_;          // guarded by lock_
  platform::XScreenCapture capture_;  // TID_IO only
  platform::XInputInjector input_;    // TID_UI only
};
