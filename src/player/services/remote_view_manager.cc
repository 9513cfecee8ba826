// RemoteViewManager: capture settings under a lock, the X work in platform/.
#include "player/services/remote_view_manager.h"

#include <cstring>
#include <utility>

#include "common/logger.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"
#include "platform/image_scale.h"
#include "platform/jpeg_encoder.h"

namespace {

struct KeyToken {
  const char* token;
  platform::InputKey key;
};

constexpr KeyToken kKeyTokens[] = {
    {"%F1;", platform::InputKey::F1},
    {"%F2;", platform::InputKey::F2},
    {"%F3;", platform::InputKey::F3},
    {"%F4;", platform::InputKey::F4},
    {"%F5;", platform::InputKey::F5},
    {"%F6;", platform::InputKey::F6},
    {"%F7;", platform::InputKey::F7},
    {"%F8;", platform::InputKey::F8},
    {"%F9;", platform::InputKey::F9},
    {"%F10;", platform::InputKey::F10},
    {"%F11;", platform::InputKey::F11},
    {"%F12;", platform::InputKey::F12},
    {"%Backspace;", platform::InputKey::BackSpace},
    {"%Home;", platform::InputKey::Home},
    {"%Escape;", platform::InputKey::Escape},
    {"%Enter;", platform::InputKey::Return},
};

constexpr uint16_t kShiftBit = 1;

}  // namespace

int32_t RemoteViewManager::toPixel(int32_t v, int32_t size, int32_t origin) {
  return static_cast<int32_t>((static_cast<int64_t>(v) + 1) * size / 100000 + origin - 1);
}

RemoteViewManager& RemoteViewManager::instance() {
  // Never destroyed: the I/O thread may still capture while the process ends.
  static RemoteViewManager* manager = new RemoteViewManager;
  return *manager;
}

RemoteViewManager::CaptureSettings RemoteViewManager::settings() {
  std::lock_guard<std::mutex> hold(lock_);
  return settings_;
}

void RemoteViewManager::startScreenCapture(CefRefPtr<CefListValue> arguments) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[RemoteViewManager] startScreenCapture";
  if (!arguments || arguments->GetSize() == 0 || arguments->GetType(0) != VTYPE_DICTIONARY) {
    LOG(WARNING) << "[RemoteViewManager] Invalid arguments";
    return;
  }
  CefRefPtr<CefDictionaryValue> options = arguments->GetDictionary(0);
  std::lock_guard<std::mutex> hold(lock_);
  if (options->GetType("maxsize") == VTYPE_INT) {
    settings_.maxsize = options->GetInt("maxsize");
    LOG(INFO) << "[RemoteViewManager] maxsize =" << settings_.maxsize;
  } else {
    LOG(WARNING) << "[RemoteViewManager] maxsize not found or invalid";
  }
  if (options->GetType("quality") == VTYPE_INT) {
    int quality = options->GetInt("quality");
    if (quality < 0 || quality > 100) {
      const int clamped = quality < 0 ? 0 : 100;
      LOG(WARNING) << "[RemoteViewManager] quality" << quality << "outside 0-100, using" << clamped;
      quality = clamped;
    }
    settings_.quality = quality;
    LOG(INFO) << "[RemoteViewManager] quality=" << quality;
  } else {
    settings_.quality = 80;
    LOG(INFO) << "[RemoteViewManager] quality not provided, using default=80";
  }
  settings_.started = true;
}

void RemoteViewManager::stopScreenCapture() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[RemoteViewManager] stopScreenCapture";
  {
    std::lock_guard<std::mutex> hold(lock_);
    settings_.started = false;
  }
  // The capture connection and its segment belong to the I/O thread; a capture under way
  // there finishes first.
  CefPostTask(TID_IO, [] {
    RemoteViewManager& manager = instance();
    if (!manager.settings().started)
      manager.capture_.release();
  });
}

void RemoteViewManager::targetSize(int width,
                                   int height,
                                   int maxsize,
                                   int& targetWidth,
                                   int& targetHeight) {
  targetWidth = width;
  targetHeight = height;
  if (maxsize > 0 && width > maxsize) {
    targetWidth = maxsize;
    targetHeight = static_cast<int>(static_cast<double>(maxsize) / width * height);
    if (targetHeight < 1)
      targetHeight = 1;
  }
}

std::vector<uint8_t> RemoteViewManager::screenCapture() {
  CEF_REQUIRE_IO_THREAD();
  const CaptureSettings now = settings();
  if (!now.started) {
    LOG(INFO) << "[RemoteViewManager] screenCapture not started";
    capture_.release();
    return {};
  }
  platform::BgrxImage full;
  platform::CaptureFailure failure = platform::CaptureFailure::kCopy;
  std::string error;
  if (!capture_.capture(full, failure, error)) {
    switch (failure) {
      case platform::CaptureFailure::kDisplay:
        LOG(ERROR) << "[RemoteViewManager] Error getting screen device context.";
        break;
      case platform::CaptureFailure::kMemory:
        LOG(ERROR) << "[RemoteViewManager] Error creating compatible bitmap.";
        break;
      case platform::CaptureFailure::kCopy:
        LOG(ERROR) << "[RemoteViewManager] Error performing BitBlt.";
        break;
    }
    LOG(ERROR) << "[RemoteViewManager] " << error;
    return {};
  }
  int width = 0, height = 0;
  targetSize(full.width, full.height, now.maxsize, width, height);
  platform::BgrxImage target = full;
  std::vector<uint8_t> scaled;
  if (width != full.width || height != full.height) {
    if (!platform::scaleBgrx(full, width, height, scaled, target)) {
      LOG(ERROR) << "[RemoteViewManager] Error creating compatible bitmap.";
      return {};
    }
  }
  std::vector<uint8_t> jpeg;
  if (!encodeJpeg(target, jpeg, now.quality)) {
    LOG(ERROR) << "[RemoteViewManager] Error converting bitmap to JPEG.";
    return {};
  }
  LOG(INFO) << "[RemoteViewManager] returning frame size" << jpeg.size();
  return jpeg;
}

bool RemoteViewManager::encodeJpeg(const platform::BgrxImage& bitmap,
                                   std::vector<uint8_t>& output,
                                   int quality) {
  std::string error;
  if (!platform::encodeJpeg(bitmap, quality, output, error)) {
    LOG(ERROR) << "[RemoteViewManager] Error saving bitmap (status=" << error << ")";
    return false;
  }
  return true;
}

uint16_t RemoteViewManager::keyTokenToVk(const std::string& token) {
  CEF_REQUIRE_UI_THREAD();
  for (const KeyToken& entry : kKeyTokens) {
    if (token == entry.token) {
      uint8_t keycode = 0;
      if (!input_.keyForNamedKey(entry.key, keycode)) {
        LOG(WARNING) << "[RemoteViewManager] invalid key code";
        return 0;
      }
      return keycode;
    }
  }
  // The first byte as a signed 8-bit value widened to a 16-bit character: only ASCII
  // bytes stand for their own characters.
  const auto character = static_cast<char16_t>(
      static_cast<int16_t>(static_cast<int8_t>(token.empty() ? '\0' : token[0])));
  uint8_t keycode = 0;
  bool shifted = false;
  if (!input_.keyForCharacter(character, keycode, shifted)) {
    LOG(WARNING) << "[RemoteViewManager] invalid key code";
    return 0;
  }
  return static_cast<uint16_t>(keycode | (shifted ? kShiftBit << 8 : 0));
}

void RemoteViewManager::sendKey(const std::string& token) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[RemoteViewManager] sendKey";
  const uint16_t code = keyTokenToVk(token);
  const auto keycode = static_cast<uint8_t>(code & 0xff);
  const auto modifiers = static_cast<uint8_t>(code >> 8);
  const int sent = input_.typeKey(keycode, (modifiers & kShiftBit) != 0);
  LOG(INFO) << "[RemoteViewManager] SendInput result" << sent;
}

void RemoteViewManager::text(const std::string& text) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[RemoteViewManager] text";
  // Position of the open token's "%", or npos outside a token.
  size_t tokenStart = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (tokenStart == std::string::npos) {
      if (text[i] == '%')
        tokenStart = i;
      else
        sendKey(text.substr(i, 1));
    } else if (text[i] == ';') {
      sendKey(text.substr(tokenStart, i - tokenStart + 1));
      tokenStart = std::string::npos;
    }
  }
  // A token that no ";" closes is dropped.
}

int RemoteViewManager::injectMouseClick(int code) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[RemoteViewManager] injectMouseClick" << code;
  switch (code) {
    case 1:
      return input_.button(1, true);
    case 2:
      return input_.button(1, false);
    case 4:
      return input_.button(3, true);
    default:
      return input_.button(3, false);
  }
}

int32_t RemoteViewManager::scaleX(int32_t v) {
  CEF_REQUIRE_UI_THREAD();
  const platform::ScreenRect desktop = input_.desktop();
  const int32_t x = toPixel(v, desktop.width, desktop.x);
  LOG(INFO) << "[RemoteViewManager] GEO from x" << v;
  LOG(INFO) << "[RemoteViewManager] GEO desktop x" << desktop.x;
  LOG(INFO) << "[RemoteViewManager] GEO desktop width" << desktop.width;
  LOG(INFO) << "[RemoteViewManager] GEO desktop convertedX" << x;
  return x;
}

int32_t RemoteViewManager::scaleY(int32_t v) {
  CEF_REQUIRE_UI_THREAD();
  const platform::ScreenRect desktop = input_.desktop();
  return toPixel(v, desktop.height, desktop.y);
}

void RemoteViewManager::placeCursor(int32_t x, int32_t y) {
  if (!input_.moveTo(x, y))
    LOG(ERROR) << "[RemoteViewManager] error calling SetCursorPos";
}

void RemoteViewManager::touch(int32_t x, int32_t y, bool longTouch) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[RemoteViewManager] touch" << x << y << longTouch;
  placeCursor(scaleX(x), scaleY(y));
  if (!longTouch) {
    injectMouseClick(1);
    injectMouseClick(2);
  } else {
    injectMouseClick(4);
    injectMouseClick(8);
  }
}

void RemoteViewManager::swipe(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[RemoteViewManager] swipe" << x1 << y1 << x2 << y2;
  const int32_t startX = scaleX(x1);
  const int32_t startY = scaleY(y1);
  LOG(INFO) << "[RemoteViewManager] swipe from" << startX << startY;
  placeCursor(startX, startY);
  injectMouseClick(1);
  if (!CefPostDelayedTask(
          TID_UI, [this, x2, y2] { finishSwipe(x2, y2); }, 500))
    LOG(ERROR) << "[RemoteViewManager] post task failed";
}

void RemoteViewManager::finishSwipe(int32_t x2, int32_t y2) {
  CEF_REQUIRE_UI_THREAD();
  const int32_t endX = scaleX(x2);
  const int32_t endY = scaleY(y2);
  placeCursor(endX, endY);
  LOG(INFO) << "[RemoteViewManager] dnd to" << endX << endY;
  injectMouseClick(2);
}
