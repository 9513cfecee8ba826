// The record's conversions. The primary resolution and the desktop are read through
// GpuDetector's last detection and the X server's monitors.
#include "player/browser/window_settings.h"

#include "common/logger.h"
#include "player/services/gpu_detector.h"
#include "player/services/platform.h"

// Decides which window rectangles can be used and turns settings into dictionaries and back.
// Reading is lenient: a key of the wrong type leaves its default, and a rectangle left at 0 x 0
// means that none was given. saneRect replaces such a rectangle, or one out of range, with
// defaultRect and trims the rest to the desktop. Equality is what lets WindowManager skip settings
// already applied.
bool WindowSettings::hasGeometry() const {
  return rect.width != 0 && rect.height != 0;
}

CefRect WindowSettings::defaultRect() {
  auto [pw, ph] = GpuDetector::instance().getPrimaryResolution();
  // Whole-number division rounds down: 1920 x 1080 gives (480, 270, 960, 540), and 1366 x 768
  // gives (341, 192, 683, 384).
  return CefRect(pw / 4, ph / 4, pw / 2, ph / 2);
}

CefRect WindowSettings::saneRect() const {
  if (rect.width == 0 || rect.height == 0) {
    LOG(INFO) << "[WindowManager] rect has no geometry, returning defaults";
    return defaultRect();
  }
  auto [pw, ph] = GpuDetector::instance().getPrimaryResolution();
  // The position is checked against the primary monitor, the size only for its minimum of 30. One
  // failing value discards the whole rectangle.
  if (rect.width < 30 || rect.height < 30 || rect.x > pw || rect.y > ph || rect.x <= -32000 ||
      rect.y <= -32000) {
    LOG(INFO) << "[WindowManager] rect has no sane geometry, returning defaults";
    return defaultRect();
  }
  DesktopGeometry desktop = Platform::getDesktopGeometry();
  CefRect result = rect;
  // Shrinks the size and keeps the position: x 1500 with width 800 on a desktop 1920 wide becomes
  // width 420. A width of 2147483647 at x 100 saturates in the sum instead of turning negative,
  // and is cut to 1820.
  if (saturatedInt(int64_t{rect.x} + rect.width) > desktop.width) {
    result.width = saturatedInt(int64_t{desktop.width} - rect.x);
    LOG(WARNING) << "[WindowManager] overriding width as it is out of bounds, setting to"
                 << result.width;
  }
  if (saturatedInt(int64_t{rect.y} + rect.height) > desktop.height) {
    result.height = saturatedInt(int64_t{desktop.height} - rect.y);
    LOG(WARNING) << "[WindowManager] overriding height as it is out of bounds, setting to"
                 << result.height;
  }
  return result;
}

WindowSettings WindowSettings::fromDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  WindowSettings settings;
  if (!dictionary) {
    return settings;
  }
  if (dictionary->GetType("mode") == VTYPE_STRING) {
    // Any string is accepted here; applySettings and saveSettings deal with modes they do not
    // know.
    settings.mode = dictionary->GetString("mode").ToString();
  }
  if (dictionary->GetType("managed") == VTYPE_BOOL) {
    settings.managed = dictionary->GetBool("managed");
  }
  if (dictionary->GetType("forced_geometry") == VTYPE_BOOL) {
    settings.forced_geometry = dictionary->GetBool("forced_geometry");
  }
  if (dictionary->GetType("rect") == VTYPE_LIST) {
    CefRefPtr<CefListValue> list = dictionary->GetList("rect");
    bool integers = list && list->GetSize() == 4;
    for (size_t i = 0; integers && i < 4; ++i) {
      integers = list->GetType(i) == VTYPE_INT;
    }
    // All or nothing: one wrong element or a wrong count leaves the rectangle at its default.
    if (integers) {
      settings.rect = CefRect(list->GetInt(0), list->GetInt(1), list->GetInt(2), list->GetInt(3));
    }
  }
  return settings;
}

CefRefPtr<CefDictionaryValue> WindowSettings::toDictionary() const {
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  dictionary->SetString("mode", mode);
  dictionary->SetBool("forced_geometry", forced_geometry);
  dictionary->SetBool("managed", managed);
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, rect.x);
  list->SetInt(1, rect.y);
  list->SetInt(2, rect.width);
  list->SetInt(3, rect.height);
  // The rectangle is written even when it is 0 x 0, so a dictionary made here and given to
  // processSettingsChange counts as forced geometry.
  dictionary->SetList("rect", list);
  return dictionary;
}

bool WindowSettings::operator==(const WindowSettings& other) const {
  if (mode != other.mode) {
    return false;
  }
  if (forced_geometry != other.forced_geometry) {
    return false;
  }
  // Reached only when mode and forced flag agree, so the log record points to a difference in the
  // rectangle.
  if (!(rect == other.rect)) {
    LOG(ERROR) << "[WindowManager] WindowSettings does not match other settings rect";
    return false;
  }
  return managed == other.managed;
}

std::ostream& operator<<(std::ostream& out, const WindowSettings& settings) {
  return out << "WindowSettings{mode=" << settings.mode << ", rect=(" << settings.rect.x << ","
             << settings.rect.y << "," << settings.rect.width << "," << settings.rect.height
             << "), forced_geometry=" << (settings.forced_geometry ? "true" : "false")
             << ", managed=" << (settings.managed ? "true" : "false") << "}";
}

std::ostream& operator<<(std::ostream& out, const CefRect& rect) {
  return out << "CefRect{x:" << rect.x << " y:" << rect.y << " w:" << rect.width
             << " h:" << rect.height << "}";
}
