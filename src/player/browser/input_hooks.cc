// Touches come from a capture-phase gesture on the top level so that the web view, which
// handles touches itself, cannot swallow them first. The stacking watch plays the part of
// a z-order change notice: it reports changes of the windows stacked above the player.
// Ending the player closes its window at once, so it is posted and runs after the input
// has been handled; the window pointer is cleared when the window goes. The menu runs a
// nested loop: it is started from a source of its own, so that the input watch, whose
// dispatch does not recurse, keeps reporting input while the menu is open.
#include "player/browser/input_hooks.h"

#include <gdk/gdkx.h>

#include <sstream>
#include <utility>

#include "common/logger.h"
#include "engine/cef_task.h"
#include "engine/thread_check.h"
#include "player/browser/browser_app.h"
#include "player/browser/context_menu_manager.h"
#include "player/browser/mouse_manager.h"

namespace InputHooks {
namespace {

std::shared_ptr<ContextMenuManager> menu_manager_;
GtkWindow* player_hwnd_ = nullptr;
Targets targets_;
std::unique_ptr<platform::WindowInputWatch> watch_;
GtkGesture* touch_gesture_ = nullptr;
bool in_raise_ = false;
int last_cursor_x_ = -1, last_cursor_y_ = -1;
int cursor_move_count_ = 0;
int last_touch_x_ = 0, last_touch_y_ = 0;
uint32_t last_touch_tick_ = 0;
bool end_posted_ = false;

void endPlayer() {
  if (end_posted_)
    return;
  end_posted_ = true;
  if (!CefPostTask(TID_UI, [] {
        if (targets_.endPlayer)
          targets_.endPlayer();
      }))
    LOG(ERROR) << "[InputHooks] failed to post the end of the player to UI thread";
}

void raiseWindow() {
  if (targets_.raiseWindow)
    targets_.raiseWindow();
}

bool cursorPosition(int& x, int& y) {
  return watch_ && watch_->cursorPosition(x, y);
}

struct MenuRequest {
  int x;
  int y;
  uint32_t pressTime;
};

gboolean runMenu(gpointer data) {
  const auto* request = static_cast<const MenuRequest*>(data);
  // The player may have ended, or be ending, since the press.
  if (menu_manager_ && player_hwnd_ && !end_posted_)
    menu_manager_->show(request->x, request->y, player_hwnd_, request->pressTime);
  return G_SOURCE_REMOVE;
}

void showMenuAtCursor(uint32_t pressTime = 0) {
  int x = 0, y = 0;
  if (!cursorPosition(x, y) || !menu_manager_)
    return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_static_name(source, "[InputHooks] menu");
  g_source_set_callback(source, runMenu, new MenuRequest{x, y, pressTime},
                        [](gpointer data) { delete static_cast<MenuRequest*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

std::string windowHandle() {
  std::ostringstream out;
  GdkWindow* gdk = player_hwnd_ ? gtk_widget_get_window(GTK_WIDGET(player_hwnd_)) : nullptr;
  out << "0x" << std::hex << (gdk ? GDK_WINDOW_XID(gdk) : 0);
  return out.str();
}

void onWindowDestroyed(GtkWidget* widget, gpointer) {
  if (GTK_WIDGET(player_hwnd_) == widget)
    player_hwnd_ = nullptr;
}

// Screensaver mode holds the pointer for the player window. A grab needs a viewable
// window, so it is taken each time the window has been mapped.
void grabPointer(GtkWidget* widget) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk)
    return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  const GdkGrabStatus status = gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_POINTER, TRUE, nullptr,
                                             nullptr, nullptr, nullptr);
  if (status != GDK_GRAB_SUCCESS)
    LOG(ERROR) << "[InputHooks] Failed to capture the mouse, grab status"
               << static_cast<int32_t>(status);
}

gboolean onWindowMapped(GtkWidget* widget, GdkEvent*, gpointer) {
  grabPointer(widget);
  return FALSE;
}

void onActiveChanged(GObject*, GParamSpec*, gpointer) {
  raiseWindow();
}

void onStackingChanged() {
  if (in_raise_)
    return;
  in_raise_ = true;
  raiseWindow();
  in_raise_ = false;
}

gboolean onPopupMenu(GtkWidget*, gpointer) {
  showMenuAtCursor();
  return TRUE;
}

void onTouchPressed(GtkGestureMultiPress* gesture, gint, gdouble, gdouble, gpointer) {
  GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
  const GdkEvent* event = gtk_gesture_get_last_event(GTK_GESTURE(gesture), sequence);
  if (!event)
    return;
  GdkDevice* device = gdk_event_get_source_device(event);
  if (!device || gdk_device_get_source(device) != GDK_SOURCE_TOUCHSCREEN)
    return;
  gdouble rootX = 0, rootY = 0;
  gdk_event_get_root_coords(event, &rootX, &rootY);
  if (!player_hwnd_)
    return;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(player_hwnd_));
  onTouchPress(static_cast<int>(rootX * scale), static_cast<int>(rootY * scale),
               static_cast<uint32_t>(g_get_monotonic_time() / 1000));
}

void onWindowRealized(GtkWidget* widget, gpointer) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !watch_)
    return;
  // Restart the watch with the window's id now that it has one.
  auto watch = std::make_unique<platform::WindowInputWatch>();
  if (watch->start(g_main_context_default(), GDK_WINDOW_XID(gdk), onRawInput, onStackingChanged) ==
      0)
    watch_ = std::move(watch);
}

}  // namespace

void SetupParentWindowHooks(GtkWindow* window,
                            std::shared_ptr<ContextMenuManager> menu,
                            Targets targets) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "[InputHooks] SetupParentWindowHooks";
  menu_manager_ = std::move(menu);
  targets_ = std::move(targets);
  if (player_hwnd_)
    g_signal_handlers_disconnect_by_data(player_hwnd_, &player_hwnd_);
  player_hwnd_ = window;
  end_posted_ = false;
  g_signal_connect(window, "destroy", G_CALLBACK(onWindowDestroyed), &player_hwnd_);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(onActiveChanged), &player_hwnd_);
  g_signal_connect(window, "popup-menu", G_CALLBACK(onPopupMenu), &player_hwnd_);

  g_clear_object(&touch_gesture_);
  touch_gesture_ = gtk_gesture_multi_press_new(GTK_WIDGET(window));
  gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(touch_gesture_), TRUE);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(touch_gesture_),
                                             GTK_PHASE_CAPTURE);
  g_signal_connect(touch_gesture_, "pressed", G_CALLBACK(onTouchPressed), nullptr);
  gtk_widget_add_events(GTK_WIDGET(window), GDK_TOUCH_MASK);

  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  auto watch = std::make_unique<platform::WindowInputWatch>();
  const int error = watch->start(g_main_context_default(), gdk ? GDK_WINDOW_XID(gdk) : 0,
                                 onRawInput, onStackingChanged);
  if (error != 0) {
    LOG(ERROR) << "[InputHooks] Failed to register raw input devices";
    watch_.reset();
  } else {
    watch_ = std::move(watch);
    if (!gdk)
      g_signal_connect(window, "realize", G_CALLBACK(onWindowRealized), &player_hwnd_);
  }

  if (BrowserApp::IsScreensaverMode()) {
    g_signal_connect(window, "map-event", G_CALLBACK(onWindowMapped), &player_hwnd_);
    if (gtk_widget_get_mapped(GTK_WIDGET(window)))
      grabPointer(GTK_WIDGET(window));
  }
}

void SetupParentWindowHooks(unsigned long windowHandle,
                            std::shared_ptr<ContextMenuManager> menu,
                            Targets targets) {
  CEF_REQUIRE_UI_THREAD();
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* gdk =
      display && windowHandle ? gdk_x11_window_lookup_for_display(display, windowHandle) : nullptr;
  gpointer widget = nullptr;
  if (gdk) {
    gdk_window_get_user_data(gdk, &widget);
  }
  if (!widget || !GTK_IS_WINDOW(widget)) {
    LOG(ERROR) << "[InputHooks] no player window for the handle" << windowHandle;
    return;
  }
  SetupParentWindowHooks(GTK_WINDOW(widget), std::move(menu), std::move(targets));
}

bool mapClientPoint(int& x, int& y, int width, int height, int dpi) {
  if (x <= 0 || x >= width || y <= 0 || y >= height || dpi <= 0)
    return false;
  x = static_cast<int>(static_cast<float>(x) * 96.0f / static_cast<float>(dpi));
  y = static_cast<int>(static_cast<float>(y) * 96.0f / static_cast<float>(dpi));
  return true;
}

bool AdjustPoint(int* point, GtkWindow* window) {
  CEF_REQUIRE_UI_THREAD();
  if (!point) {
    LOG(ERROR) << "[InputHooks] cannot adjust null pt";
    return false;
  }
  GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!gdk)
    return false;
  const int scale = gdk_window_get_scale_factor(gdk);
  int originX = 0, originY = 0;
  gdk_window_get_origin(gdk, &originX, &originY);
  int x = point[0] - originX * scale;
  int y = point[1] - originY * scale;
  if (!mapClientPoint(x, y, gdk_window_get_width(gdk) * scale, gdk_window_get_height(gdk) * scale,
                      96 * scale))
    return false;
  point[0] = x;
  point[1] = y;
  return true;
}

void onRawInput(const platform::RawInput& input) {
  CEF_REQUIRE_UI_THREAD();
  const bool screensaver = BrowserApp::IsScreensaverMode();
  if (input.device == platform::RawInput::Device::Keyboard) {
    if (screensaver && input.keyDown && !input.lockToggleKey) {
      LOG(WARNING) << "[InputHooks] exiting on WM_INPUT keypress due to screensaver mode (VKey ="
                   << input.keyCode << ")";
      endPlayer();
    }
    return;
  }

  if (screensaver) {
    int x = 0, y = 0;
    cursorPosition(x, y);
    if (last_cursor_x_ == -1 && last_cursor_y_ == -1) {
      last_cursor_x_ = x;
      last_cursor_y_ = y;
      return;
    }
    // The event's own report counts too: when several moves wait to be handled, the
    // cursor is already where the last one put it.
    if (input.moved || x != last_cursor_x_ || y != last_cursor_y_) {
      ++cursor_move_count_;
      last_cursor_x_ = x;
      last_cursor_y_ = y;
    }
    if (cursor_move_count_ > 5) {
      cursor_move_count_ = 0;
      LOG(WARNING) << "[InputHooks] exiting on WM_INPUT mouse move due to screensaver mode";
      endPlayer();
    }
    if (input.buttonsDown != 0) {
      LOG(WARNING) << "[InputHooks] exiting on WM_INPUT mouse click due to screensaver mode";
      endPlayer();
    }
  }

  if (input.buttonsDown & (platform::kLeftButtonDown | platform::kRightButtonDown)) {
    int point[2] = {0, 0};
    cursorPosition(point[0], point[1]);
    if (!AdjustPoint(point, player_hwnd_))
      return;
    if (input.buttonsDown & platform::kLeftButtonDown) {
      LOG(INFO) << "[InputHooks] PARENT Left click at X=" << point[0] << ", Y=" << point[1]
                << " For hwnd" << windowHandle();
      if (targets_.injectLeftMouseClick)
        targets_.injectLeftMouseClick(point[0], point[1]);
    } else {
      LOG(INFO) << "[InputHooks] PARENT Right click at X=" << point[0] << ", Y=" << point[1]
                << " For hwnd" << windowHandle();
      showMenuAtCursor(static_cast<uint32_t>(input.time));
    }
  }

  MouseManager::instance().onMouseActivity();
}

void onTouchPress(int x, int y, uint32_t tickMs) {
  CEF_REQUIRE_UI_THREAD();
  if (BrowserApp::IsScreensaverMode()) {
    endPlayer();
    return;
  }
  if (x == last_touch_x_ && y == last_touch_y_ &&
      static_cast<uint32_t>(tickMs - last_touch_tick_) <= 50)
    return;
  last_touch_x_ = x;
  last_touch_y_ = y;
  last_touch_tick_ = tickMs;
  int point[2] = {x, y};
  if (!AdjustPoint(point, player_hwnd_))
    return;
  LOG(INFO) << "[InputHooks] WM_POINTERDOWN (hook) touch at X=" << point[0] << ", Y=" << point[1];
  if (targets_.injectLeftMouseClick)
    targets_.injectLeftMouseClick(point[0], point[1]);
}

}  // namespace InputHooks
