// The registry form of the window settings: WindowManager's loadSettings and saveSettings,
// which need no window (the renderer reads the settings through them too).
#include "common/logger.h"
#include "common/settings.h"
#include "player/browser/window_manager.h"

namespace {

// Low 32 bits of a stored 64-bit number, as a signed value.
int32_t storedInt(const char* name) {
  // Dropping the high half brings back negative positions stored as unsigned 32-bit numbers:
  // 4294967196 becomes -100, and a -100 stored with its sign also reads as -100.
  return static_cast<int32_t>(static_cast<uint32_t>(Settings::getInt64(name)));
}

}  // namespace

WindowSettings WindowManager::loadSettings() {
  LOG(INFO) << "[WindowManager] loadSettings";
  WindowSettings settings;
  // The first flag set wins, in this order, if several are stored.
  if (Settings::getBool("fullScreen")) {
    settings.mode = WindowMode::kFullscreen;
  } else if (Settings::getBool("extendedFullScreen")) {
    settings.mode = WindowMode::kMultiFullscreen;
  } else if (Settings::getBool("frameless")) {
    settings.mode = WindowMode::kFramelessWindow;
  } else if (Settings::getBool("windowed")) {
    settings.mode = WindowMode::kWindow;
  }
  settings.managed = Settings::getBool("managed");
  // With no flag set the mode is kWindow, so callers never get kUnknown from here.
  if (settings.mode == WindowMode::kUnknown) {
    settings.mode = WindowMode::kWindow;
  }
  int32_t width = storedInt("width");
  int32_t height = storedInt("height");
  int32_t left = storedInt("left");
  int32_t top = storedInt("top");
  settings.rect = CefRect(left, top, width, height);
  // Only a missing size is replaced at this point. Other unusable rectangles are returned as
  // stored, and callers that place a window pass them through saneRect.
  if (width == 0 || height == 0) {
    LOG(INFO) << "[WindowManager] settings has no geometry we will load a safe rect";
    settings.rect = settings.saneRect();
  }
  settings.forced_geometry = Settings::getBool("forceGeometry");
  LOG(INFO) << "[WindowManager] loaded" << settings;
  return settings;
}

void WindowManager::saveSettings(const WindowSettings& settings) {
  LOG(INFO) << "[WindowManager] saveSettings" << settings;
  Settings::setBool("managed", settings.managed);
  struct Flags {
    const char* mode;
    bool fullScreen, extended, frameless, windowed;
  };
  static const Flags kFlags[] = {
      {WindowMode::kFullscreen, true, false, false, false},
      {WindowMode::kMultiFullscreen, false, true, false, false},
      {WindowMode::kFramelessWindow, false, false, true, false},
      {WindowMode::kWindow, false, false, false, true},
  };
  const Flags* flags = nullptr;
  // Compares the text of the mode, since settings.mode is a std::string.
  for (const Flags& candidate : kFlags) {
    if (settings.mode == candidate.mode) {
      flags = &candidate;
    }
  }
  // Only "managed" is written for such a mode; the mode flags and geometry stored before remain.
  if (!flags) {
    LOG(WARNING) << "[WindowManager] Unsupported mode" << settings.mode << ", not managing";
    Settings::setBool("managed", false);
    return;
  }
  // All four mode flags are written each time. A flag left over from the previous mode could
  // otherwise win in loadSettings, where fullScreen is tested first.
  Settings::setBool("fullScreen", flags->fullScreen);
  Settings::setBool("extendedFullScreen", flags->extended);
  Settings::setBool("forceGeometry", false);
  Settings::setBool("frameless", flags->frameless);
  Settings::setBool("windowed", flags->windowed);
  if (flags->windowed) {
    Settings::setBool("localWindowMode", false);
  }
  // The rectangle is written only when it is forced. Otherwise the four keys keep what
  // saveWindowGeometry last put there, so a mode change does not overwrite the user's own window
  // position.
  if (settings.forced_geometry) {
    Settings::setBool("forceGeometry", true);
    Settings::setInt64("left", settings.rect.x);
    Settings::setInt64("top", settings.rect.y);
    Settings::setInt64("width", settings.rect.width);
    Settings::setInt64("height", settings.rect.height);
  } else {
    Settings::setBool("forceGeometry", false);
  }
}
