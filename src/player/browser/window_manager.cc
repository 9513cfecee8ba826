// Modes on X11: "fullscreen" is the window manager's full screen on the window's monitor;
// "multi_fullscreen" a frameless window over the whole virtual desktop; the windowed modes
// a window with or without the window manager's frame. Frames, functions and placement
// go through the player's CefWindow (Motif hints, and its bounds, which keep the frame the
// window manager reports); the window is placed again when that frame changes.
#include "player/browser/window_manager.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/logger.h"
#include "common/settings.h"
#include "engine/cef_command_line.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"
#include "player/browser/browser_app.h"
#include "player/services/gpu_detector.h"
#include "player/services/platform.h"

namespace {

// Turns window settings into calls on one CefWindow; applySettings is where stored settings,
// "window" messages and desktop changes meet. It picks a rectangle, setPosition limits it, and
// placeWindow converts it and sets the bounds, a last step that frameChanged can repeat.
// Rectangles are kept in physical pixels while the window works in device-independent ones, so
// toPixels and placeWindow convert between the two. currentSettings_ is the record last applied
// and still describes the old state while a change is worked out. Nothing is applied before
// registerMainWindow, and the window stays hidden until showWindow sets shown_.
std::function<void()>& windowRaiser() {
  static std::function<void()> raiser;
  return raiser;
}

// The window's pixels per device-independent pixel, times 96.
int dpiForWindow(const CefRefPtr<CefWindow>& window) {
  // A missing window, or one without a native handle, counts as 96, which makes conversions one to
  // one. Otherwise the product is cut to a whole number: a scale factor of 1.5 gives 144.
  return window && window->GetWindowHandle() ? 96 * window->GetScaleFactor() : 96;
}

// value * numerator / denominator, rounded half away from zero.
int mulDiv(int value, int numerator, int denominator) {
  // The value becomes a double before the multiplication, so the product cannot overflow an int.
  // 101 * 96 / 192 is 50.5 and gives 51; -101 gives -51.
  return static_cast<int>(
      std::llround(static_cast<double>(value) * numerator / static_cast<double>(denominator)));
}

std::string rectText(const CefRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

bool isFullscreenMode(const std::string& mode) {
  return mode == WindowMode::kFullscreen || mode == WindowMode::kMultiFullscreen;
}

bool isWindowedMode(const std::string& mode) {
  return mode == WindowMode::kWindow || mode == WindowMode::kFramelessWindow;
}

CefRect desktopRect() {
  DesktopGeometry d = Platform::getDesktopGeometry();
  return CefRect(d.x, d.y, d.width, d.height);
}

}  // namespace

WindowManager& WindowManager::instance() {
  // Created on the heap and never deleted, so a delayed task that calls instance() late in the
  // process still finds the object.
  static WindowManager* manager = new WindowManager();
  return *manager;
}

WindowManager::WindowManager() {
  LOG(INFO) << "[WindowManager] ctor";
  initialSettings_ = loadSettings();
  // Runs the first check and so starts the one-second chain. Nothing here may call instance(),
  // whose static is still being initialised; the posted task does so later. The check requires
  // TID_UI, so the first use of instance() must be on that thread too.
  checkDesktopGeometry();
}

void WindowManager::setWindowRaiser(std::function<void()> raiser) {
  windowRaiser() = std::move(raiser);
}

void WindowManager::raiseWindow() {
  CEF_REQUIRE_UI_THREAD();
  // Calling an empty std::function throws, so without a raiser this does nothing.
  if (windowRaiser()) {
    windowRaiser()();
  }
}

// Works from the settings read once in the constructor, not from currentSettings_, so later mode
// changes do not alter the result.
CefRect WindowManager::targetRect() {
  if (initialSettings_.mode == WindowMode::kMultiFullscreen) {
    return desktopRect();
  }
  return initialSettings_.saneRect();
}

void WindowManager::registerMainWindow(CefRefPtr<CefWindow> window) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[WindowManager] registerMainWindow";
  window_ = window;
  // Recorded before the settings are applied, so the next desktop check compares with the desktop
  // they were placed on and does not apply them a second time.
  lastDesktopGeometry_ = desktopRect();
  applyLoadedSettings();
}

void WindowManager::applyLoadedSettings() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[WindowManager] applyLoadedSettings";
  WindowSettings s = loadSettings();
  // The rectangle is taken as a content area here and widened by the frame to an outer rectangle.
  // Without the flag the frame would be added again at the next load. In modes other than kWindow
  // the flag stays unset, so the conversion is still due when window mode is loaded later.
  if (Platform::isPreviousVersionQt() && !Settings::getBool("qtGeometryAdjusted")) {
    if (s.mode == WindowMode::kWindow) {
      LOG(INFO) << "[WindowManager] ADJUSTING from" << s.rect.x << s.rect.y << s.rect.width
                << s.rect.height;
      s.rect = clientToWindowRect(window_ ? window_->GetWindowHandle() : 0, s.rect);
      LOG(INFO) << "[WindowManager] ADJUSTING to" << s.rect.x << s.rect.y << s.rect.width
                << s.rect.height;
      Settings::setBool("qtGeometryAdjusted", true);
      saveSettings(s);
    } else {
      LOG(INFO) << "[WindowManager] previous version is Qt and mode is" << s.mode;
    }
  }
  applySettings(s, false);
  // A repeated call of applyLoadedSettings posts another task, which showWindow ignores once the
  // window has been shown.
  if (!CefPostDelayedTask(
          TID_UI, [] { WindowManager::instance().showWindow(); }, 5000)) {
    LOG(ERROR) << "[WindowManager] failed to post deferred showWindow to UI thread";
  }
}

void WindowManager::applySettings(WindowSettings settings, bool byDesktopChange) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[WindowManager] applySettings" << settings << "from" << currentSettings_;
  // Returning here leaves currentSettings_ untouched, so its mode stays unknown until settings
  // have reached a window.
  if (!window_) {
    LOG(WARNING) << "[WindowManager] can't applySettings without window_";
    return;
  }
  if (byDesktopChange) {
    LOG(INFO) << "[WindowManager] applySettings due to desktop geometry change";
  } else if (settings == currentSettings_ && !settings.forced_geometry) {
    LOG(INFO)
        << "[WindowManager] settings is unchanged and geometry is unchanged, no need to apply";
    return;
  } else if (settings.forced_geometry) {
    LOG(INFO) << "[WindowManager] applySettings due to forced geometry";
  } else {
    LOG(INFO) << "[WindowManager] applySettings due to change from " << currentSettings_ << " to "
              << settings;
  }
  if (BrowserApp::IsScreensaverMode()) {
    LOG(WARNING) << "[WindowManager] applying EXTENDED in screensaver mode";
    // Changes only this copy of the settings. processSettingsChange stores its own record, so the
    // screensaver's mode reaches currentSettings_ but not the stored settings.
    settings.mode = WindowMode::kMultiFullscreen;
  }
  // Has to run before SetFullscreen, while the window still has its windowed size. The test looks
  // at the mode being left, so going from one full-screen mode to the other keeps the rectangle
  // saved earlier.
  if (isWindowedMode(currentSettings_.mode) && isFullscreenMode(settings.mode)) {
    savedGeometry_ = getGeometry();
    LOG(INFO) << "[WindowManager] saved geometry before fullscreen" << rectText(savedGeometry_);
  }
  CefWindowHandle handle = window_->GetWindowHandle();
  // A placement belongs to the mode that made it.
  placedRect_ = CefRect();
  if (settings.mode == WindowMode::kFullscreen) {
    LOG(INFO) << "[WindowManager] applySettings FULLSCREEN";
    // Leaving full screen first makes the next call a fresh request even when the window is
    // already full screen, as after a desktop change.
    window_->SetFullscreen(false);
    window_->SetFullscreen(true);
  } else {
    window_->SetFullscreen(false);
    if (isWindowedMode(settings.mode)) {
      // Read after full screen is left and before the frame changes; used only when no other
      // source below gives a rectangle.
      CefRect g = getGeometry();
      if (settings.mode == WindowMode::kWindow) {
        LOG(INFO) << "[WindowManager] applySettings WINDOWED";
        // Before the first show the frame is not given here; showWindow does it.
        if (shown_) {
          makeWindowFrameless(handle, false);
        }
        removeMinMaxControls(handle);
      } else {
        LOG(INFO) << "[WindowManager] applySettings FRAMELESS";
        makeWindowFrameless(handle, true);
      }
      CefRect r;
      // Sources in order: the settings' own rectangle, the one saved on entering full screen, the
      // stored one, the present one. A message that names only a mode has a 0 x 0 rectangle, so on
      // leaving full screen the window returns to savedGeometry_. If the player started in full
      // screen nothing was saved, and the stored rectangle is used.
      if (settings.hasGeometry()) {
        r = settings.saneRect();
        LOG(INFO) << "[WindowManager] settings.hasGeometry() geo after change" << r;
      } else if (savedGeometry_.width > 0 && savedGeometry_.height > 0) {
        r = savedGeometry_;
        // Good for one return only; the next change to full screen saves a new one.
        savedGeometry_ = CefRect();
        LOG(INFO) << "[WindowManager] restoring in-memory geometry" << r;
      } else if (isFullscreenMode(currentSettings_.mode)) {
        r = loadSettings().saneRect();
        LOG(INFO) << "[WindowManager] restoring from storage (fallback)" << r;
      } else {
        r = g;
        LOG(INFO) << "[WindowManager] geometry before changes" << r;
      }
      setPosition(r);
    } else if (settings.mode == WindowMode::kMultiFullscreen) {
      LOG(INFO) << "[WindowManager] applySettings EXTENDED";
      CefRect d = desktopRect();
      LOG(INFO) << "[WindowManager] getDesktopGeometry" << d.x << d.y << d.width << d.height;
      makeWindowFrameless(handle, true);
      setPosition(d);
    } else {
      LOG(INFO) << "[WindowManager] applySettings UNKNOWN";
      // A mode outside the four known ones, "unknown" included, gets a frame but no placement.
      makeWindowFrameless(handle, false);
      removeMinMaxControls(handle);
    }
  }
  // Set only now, because the saving and restoring above compare with the mode being left.
  currentSettings_ = settings;
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
  bool notOnTop =
      (commandLine && commandLine->HasSwitch("notontop")) || BrowserApp::IsDeveloperMode();
  window_->SetAlwaysOnTop(!notOnTop);
  if (shown_) {
    raiseWindow();
  } else {
    window_->Hide();
  }
}

void WindowManager::setPosition(const CefRect& rect) {
  CEF_REQUIRE_UI_THREAD();
  CefRect d = desktopRect();
  int width = rect.width;
  int height = rect.height;
  if (rect.width < 30) {
    width = 30;
    LOG(WARNING) << "[WindowManager] overriding width as it is out of bounds" << rect.width << "->"
                 << 30;
  }
  if (rect.height < 30) {
    height = 30;
    LOG(WARNING) << "[WindowManager] overriding height as it is out of bounds" << rect.height
                 << "->" << 30;
  }
  // Cuts the size and leaves the position alone. On a desktop 1920 wide, x 1700 with width 400
  // ends at 2100, so the width becomes 220. Summing in 64 bits keeps large values from wrapping
  // round before the comparison.
  if (saturatedInt(int64_t{rect.x} + rect.width) > d.width) {
    width = saturatedInt(int64_t{d.width} - rect.x);
    LOG(WARNING) << "[WindowManager] overriding width as it is out of bounds" << rect.width << "->"
                 << width;
  }
  if (saturatedInt(int64_t{rect.y} + rect.height) > d.height) {
    height = saturatedInt(int64_t{d.height} - rect.y);
    LOG(WARNING) << "[WindowManager] overriding height as it is out of bounds" << rect.height
                 << "->" << height;
  }
  LOG(INFO) << "[WindowManager] setPosition" << rect.x << rect.y;
  LOG(INFO) << "[WindowManager] SetWindow" << width << height;
  // Kept in pixels and before the frame is considered, because frameChanged may place this same
  // rectangle again later.
  placedRect_ = CefRect(rect.x, rect.y, width, height);
  placeWindow();
  CefRect client = window_->GetClientAreaBoundsInScreen();
  CefRect bounds = window_->GetBounds();
  LOG(INFO) << "[WindowManager] clientBounds" << client.x << client.y << client.width
            << client.height;
  LOG(INFO) << "[WindowManager] windowBounds" << bounds.x << bounds.y << bounds.width
            << bounds.height;
}

void WindowManager::placeWindow() {
  CEF_REQUIRE_UI_THREAD();
  // applySettings empties placedRect_ each time it applies something, so in full screen there is
  // nothing to place.
  if (!window_ || placedRect_.width <= 0 || placedRect_.height <= 0) {
    return;
  }
  if (!window_->GetWindowHandle()) {
    return;
  }
  // Remembered so that frameChanged can tell a new frame from the one already allowed for.
  placedFrame_ = window_->GetFrameInsets();
  if (window_->IsFramed() && placedFrame_ == CefInsets{} && !window_->IsMapped()) {
    // Before the first map the window manager states the frame only when asked.
    placedFrame_ = window_->RequestFrameInsets(200);
  }
  // SetBounds takes device-independent pixels: at a dpi of 144 a width of 1200 becomes 800. A size
  // that rounds to 0 is held at 1.
  int dpi = dpiForWindow(window_);
  // The window's own bounds take the frame into account and stay the ones the window
  // returns to once its frame is known, so nothing set earlier comes back over these.
  window_->SetBounds(CefRect(mulDiv(placedRect_.x, 96, dpi), mulDiv(placedRect_.y, 96, dpi),
                             std::max(1, mulDiv(placedRect_.width, 96, dpi)),
                             std::max(1, mulDiv(placedRect_.height, 96, dpi))));
}

void WindowManager::frameChanged(CefRefPtr<CefWindow> window) {
  if (!window_ || window != window_ || placedRect_.width <= 0) {
    return;
  }
  // placeWindow records the frame it used, so a repeated report of the same insets does not place
  // the window again.
  if (window_->GetFrameInsets() != placedFrame_) {
    placeWindow();
  }
}

void WindowManager::makeWindowFrameless(CefWindowHandle handle, bool frameless) {
  LOG(WARNING) << "[WindowManager] makeWindowFrameless" << frameless;
  if (CefRefPtr<CefWindow> window = CefWindow::GetForWindowHandle(handle)) {
    window->SetFramed(!frameless);
  }
}

void WindowManager::removeMinMaxControls(CefWindowHandle handle) {
  if (CefRefPtr<CefWindow> window = CefWindow::GetForWindowHandle(handle)) {
    window->RemoveMinimizeMaximize();
  }
}

CefRect WindowManager::getGeometry() {
  CEF_REQUIRE_UI_THREAD();
  if (!window_) {
    LOG(WARNING) << "[WindowManager] can't get geometry without window_";
    return CefRect();
  }
  CefPoint position = window_->GetPosition();
  CefSize size = window_->GetSize();
  // Converted to pixels so that applySettings can hand a saved rectangle straight back to
  // setPosition.
  return CefRect(toPixels(position.x), toPixels(position.y), toPixels(size.width),
                 toPixels(size.height));
}

CefRect WindowManager::getClientArea() {
  CEF_REQUIRE_UI_THREAD();
  if (!window_) {
    LOG(WARNING) << "[WindowManager] can't get client area without window_";
    return CefRect();
  }
  CefRect client = window_->GetClientAreaBoundsInScreen();
  return CefRect(toPixels(client.x), toPixels(client.y), toPixels(client.width),
                 toPixels(client.height));
}

int WindowManager::toPixels(int value) {
  return mulDiv(value, dpiForWindow(window_), 96);
}

CefRect WindowManager::clientToWindowRect(CefWindowHandle handle, const CefRect& rect) {
  CefRefPtr<CefWindow> window = CefWindow::GetForWindowHandle(handle);
  if (!window) {
    return rect;
  }
  // Before the first map the window manager states the frame only when asked.
  CefInsets frame = window->RequestFrameInsets(500);
  // A content area of (100, 100, 800, 600) in a frame of 4 left, 24 top, 4 right and 4 bottom
  // gives (96, 76, 808, 628).
  return CefRect(rect.x - frame.left, rect.y - frame.top, rect.width + frame.left + frame.right,
                 rect.height + frame.top + frame.bottom);
}

void WindowManager::showWindow() {
  CEF_REQUIRE_UI_THREAD();
  // shown_ is never reset, so only the first call that finds a window has an effect.
  if (!window_ || shown_) {
    return;
  }
  shown_ = true;
  // Gives the frame that applySettings held back, ahead of Show so that the window appears with
  // it.
  if (currentSettings_.mode == WindowMode::kWindow) {
    makeWindowFrameless(window_->GetWindowHandle(), false);
  }
  window_->Show();
  window_->Activate();
  window_->BringToTop();
  raiseWindow();
}

void WindowManager::checkDesktopGeometry() {
  CEF_REQUIRE_UI_THREAD();
  CefRect d = desktopRect();
  // Nothing is re-applied while the mode is unknown, as it is before the first settings reach a
  // window.
  if (!(d == lastDesktopGeometry_) && currentSettings_.mode != WindowMode::kUnknown) {
    LOG(INFO) << "[WindowManager] geometry changed, requesting to re-apply current settings";
    applySettings(currentSettings_, true);
    lastDesktopGeometry_ = d;
  }
  // Each run posts the next one, so a failed post ends the checks.
  if (!CefPostDelayedTask(
          TID_UI, [] { WindowManager::instance().checkDesktopGeometry(); }, 1000)) {
    LOG(ERROR) << "[WindowManager] failed to reschedule desktop-geometry check on UI thread";
  }
}

void WindowManager::processSettingsChange(CefRefPtr<CefDictionaryValue> dictionary) {
  CEF_REQUIRE_UI_THREAD();
  // The flag added below goes into a copy, so the caller's dictionary stays as it was. A null
  // dictionary becomes an empty one, which reads as unmanaged.
  CefRefPtr<CefDictionaryValue> copy =
      dictionary ? dictionary->Copy(true) : CefDictionaryValue::Create();
  if (copy->GetType("rect") == VTYPE_LIST) {
    CefRefPtr<CefListValue> list = copy->GetList("rect");
    bool integers = list && list->GetSize() == 4;
    for (size_t i = 0; integers && i < 4; ++i) {
      integers = list->GetType(i) == VTYPE_INT;
    }
    // Four integers, such as [0, 0, 1280, 720], impose the geometry even if the message says
    // forced_geometry is false. With any other list the flag stays as sent, and fromDictionary
    // ignores the rectangle.
    if (integers) {
      copy->SetBool("forced_geometry", true);
      LOG(WARNING) << "[WindowManager] applying forced_geometry";
    } else {
      LOG(WARNING) << "[WindowManager] Invalid rect array; skipping forced_geometry inference";
    }
  }
  WindowSettings s = WindowSettings::fromDictionary(copy);
  LOG(INFO) << "[WindowManager] processSettingsChange received:" << s
            << "current:" << currentSettings_;
  // Only the stored flag changes; the window and currentSettings_ stay as they are.
  if (!s.managed) {
    LOG(INFO) << "[WindowManager] settings is unmanaged, no need to apply";
    Settings::setBool("managed", false);
    return;
  }
  if (s == currentSettings_) {
    LOG(INFO) << "[WindowManager] processSettingsChange mode did not change from"
              << currentSettings_.mode;
  } else if (isWindowedMode(currentSettings_.mode) && window_) {
    // Has to come before applySettings, which replaces both the window's bounds and the mode that
    // saveWindowGeometry checks.
    LOG(INFO) << "[WindowManager] saving current window geometry before mode change";
    saveWindowGeometry(window_->GetBounds());
  }
  applySettings(s, false);
  saveSettings(s);
}

void WindowManager::saveWindowGeometry(const CefRect& bounds) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[WindowManager] saveWindowGeometry";
  auto [pw, ph] = GpuDetector::instance().getPrimaryResolution();
  if (!(bounds.x > -32000 && bounds.y > -32000 && bounds.width >= 30 && bounds.height >= 30 &&
        bounds.width <= pw && bounds.height <= ph)) {
    LOG(WARNING) << "[WindowManager] ignoring invalid geometry (possibly minimized window): "
                 << rectText(bounds);
    return;
  }
  // In these cases the rectangle was imposed and not chosen by the user, so the windowed rectangle
  // stored earlier is kept.
  if (isFullscreenMode(currentSettings_.mode) || currentSettings_.forced_geometry) {
    LOG(INFO) << "[WindowManager] saveWindowGeometry ignoring last position due to mode "
              << currentSettings_.mode << " forced geometry " << currentSettings_.forced_geometry;
    return;
  }
  if (!window_) {
    return;  // no window, no scale to convert with
  }
  CefRect pixels(toPixels(bounds.x), toPixels(bounds.y), toPixels(bounds.width),
                 toPixels(bounds.height));
  LOG(INFO) << "[WindowManager] saveWindowGeometry saving" << currentSettings_.mode << pixels.x
            << pixels.y << pixels.width << pixels.height;
  // These are the keys loadSettings reads back through storedInt, so a negative position survives
  // the 64-bit form.
  Settings::setInt64("left", pixels.x);
  Settings::setInt64("top", pixels.y);
  Settings::setInt64("width", pixels.width);
  Settings::setInt64("height", pixels.height);
}

void WindowManager::shutdown() {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[WindowManager] shutdown";
  // The desktop check keeps running afterwards, but applySettings returns early without a window.
  window_ = nullptr;
}
