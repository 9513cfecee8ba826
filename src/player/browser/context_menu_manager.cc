// show() blocks like a modal menu: a nested main loop runs until the popup is gone. GTK
// deactivates a menu before it emits the chosen item's "activate", so the loop ends one
// idle turn after the deactivation, once the choice is known. A popup whose pointer grab
// failed is tried again from a timer inside that loop, so the thread keeps serving its
// other sources meanwhile.
#include "player/browser/context_menu_manager.h"

#include <sstream>
#include <thread>

#include "common/logger.h"
#include "common/settings.h"

namespace {

constexpr guint kAutoCloseMs = 15000;
// GTK drops a popup whose pointer grab fails ("presumably the user will try again"). The
// window manager holds the pointer for a moment while it handles the same press (focus
// and raise on a click), longer on a loaded machine: the popup is tried again this often,
// this many milliseconds apart.
constexpr int kPopupTries = 50;
constexpr gulong kPopupRetryMs = 20;

struct Tracking;

// The one open menu of the process.
bool menu_active_ = false;
GtkWidget* active_menu_ = nullptr;
guint close_timer_id_ = 0;
Tracking* active_tracking_ = nullptr;

std::string threadId() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

struct Tracking {
  GMainLoop* loop = nullptr;
  int command = 0;
  // The popup and where it goes, for the tries after a failed grab.
  GtkWidget* menu = nullptr;
  GdkRectangle at{};
  uint32_t pressTime = 0;
  int tries = 0;
  guint retry_id = 0;
};

gboolean quitLoop(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

void onDeactivate(GtkMenuShell*, gpointer data) {
  auto* tracking = static_cast<Tracking*>(data);
  g_idle_add_full(G_PRIORITY_DEFAULT, quitLoop, g_main_loop_ref(tracking->loop),
                  reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
}

void endMenu() {
  if (!active_menu_)
    return;
  // Not shown yet (its grab is still being retried): there is no popup to cancel, only
  // the tries and the loop to end.
  if (active_tracking_ && active_tracking_->retry_id != 0) {
    g_source_remove(active_tracking_->retry_id);
    active_tracking_->retry_id = 0;
    g_main_loop_quit(active_tracking_->loop);
    return;
  }
  gtk_menu_shell_cancel(GTK_MENU_SHELL(active_menu_));
}

gboolean autoClose(gpointer) {
  if (g_source_get_id(g_main_current_source()) == close_timer_id_) {
    close_timer_id_ = 0;
    endMenu();
  }
  return G_SOURCE_REMOVE;
}

// A fresh menu for a right-click that came while one was open: waits until the old one
// is gone, then shows at the pointer.
struct Reopen {
  ContextMenuManager* manager;
  GtkWindow* owner;
};

gboolean reopen(gpointer data) {
  auto* request = static_cast<Reopen*>(data);
  if (menu_active_)
    return G_SOURCE_CONTINUE;
  int x = 0, y = 0;
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  if (seat)
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  request->manager->show(x, y, request->owner);
  return G_SOURCE_REMOVE;
}

// The event that opened the menu: GTK's current one, or a button press of the pointer
// now (the raw input that asks for the menu is no GTK event). The grab takes its seat
// and time from it.
GdkEvent* triggerEvent(GdkWindow* root, uint32_t pressTime) {
  static GdkEvent* made = nullptr;
  GdkEvent* current = pressTime ? nullptr : gtk_get_current_event();
  if (current) {
    g_clear_pointer(&made, gdk_event_free);
    made = current;
    return made;
  }
  g_clear_pointer(&made, gdk_event_free);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root));
  made = gdk_event_new(GDK_BUTTON_PRESS);
  made->button.window = GDK_WINDOW(g_object_ref(root));
  made->button.time = pressTime ? pressTime : GDK_CURRENT_TIME;
  made->button.button = 3;
  gdk_event_set_device(made, gdk_seat_get_pointer(seat));
  return made;
}

// One try to pop the menu up; true when it is shown.
bool popUp(Tracking* tracking) {
  ++tracking->tries;
  GdkWindow* root = gdk_get_default_root_window();
  gtk_menu_popup_at_rect(GTK_MENU(tracking->menu), root, &tracking->at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, triggerEvent(root, tracking->pressTime));
  return gtk_widget_get_visible(tracking->menu);
}

gboolean retryPopUp(gpointer data) {
  auto* tracking = static_cast<Tracking*>(data);
  if (popUp(tracking)) {
    tracking->retry_id = 0;
    return G_SOURCE_REMOVE;
  }
  if (tracking->tries >= kPopupTries) {
    tracking->retry_id = 0;
    g_main_loop_quit(tracking->loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

ContextMenuManager::ContextMenuManager() {
  LOG(INFO) << "[ContextMenuManager] Constructor";
}

ContextMenuManager::~ContextMenuManager() {
  LOG(INFO) << "[ContextMenuManager] Destructor";
  builder_ = nullptr;
  items_.clear();
}

void ContextMenuManager::clear() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LOG(INFO) << "[ContextMenuManager] Clearing menu items";
  items_.clear();
}

void ContextMenuManager::addSeparator() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LOG(INFO) << "[ContextMenuManager] Adding separator";
  items_.push_back(ContextMenuItem{"", nullptr, true});
}

void ContextMenuManager::registerAction(const std::string& label, std::function<void()> action) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LOG(INFO) << "[ContextMenuManager] Registering menu action: " << label;
  items_.push_back(ContextMenuItem{label, std::move(action), false});
}

void ContextMenuManager::setBuilder(std::function<void()> builder) {
  builder_ = std::move(builder);
}

std::vector<ContextMenuItem> ContextMenuManager::items() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return items_;
}

bool ContextMenuManager::menuActive() {
  return menu_active_;
}

void ContextMenuManager::show(int x, int y, GtkWindow* owner, uint32_t pressTime) {
  if (!Settings::getString("lockPassword").empty() && !unlocked_.load()) {
    LOG(INFO) << "[ContextMenuManager] suppressing context menu due to lockPassword";
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (builder_)
      builder_();
  }
  if (items_.empty())
    return;

  if (menu_active_) {
    std::ostringstream handle;
    handle << static_cast<const void*>(owner);
    LOG(INFO) << "[ContextMenuManager] menu is active" << threadId() << handle.str();
    endMenu();
    g_timeout_add_full(G_PRIORITY_DEFAULT, 10, reopen, new Reopen{this, owner},
                       [](gpointer data) { delete static_cast<Reopen*>(data); });
    return;
  }

  GtkWidget* menu = gtk_menu_new();
  if (!menu)
    return;
  g_object_ref_sink(menu);
  std::ostringstream menuHandle;
  menuHandle << static_cast<const void*>(menu);
  LOG(INFO) << "[ContextMenuManager] created menu" << menuHandle.str() << threadId();

  Tracking tracking;
  tracking.loop = g_main_loop_new(g_main_context_get_thread_default(), FALSE);
  int command = 0;
  for (const ContextMenuItem& item : items_) {
    GtkWidget* entry = nullptr;
    if (item.separator) {
      entry = gtk_separator_menu_item_new();
    } else {
      entry = gtk_menu_item_new_with_label(item.label.c_str());
      g_object_set_data(G_OBJECT(entry), "command", GINT_TO_POINTER(++command));
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer data) {
                         static_cast<Tracking*>(data)->command =
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(chosen), "command"));
                       }),
                       &tracking);
    }
    gtk_widget_show(entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  const gulong deactivateId =
      g_signal_connect(menu, "deactivate", G_CALLBACK(onDeactivate), &tracking);

  menu_active_ = true;
  active_menu_ = menu;
  if (owner) {
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(owner), nullptr);
    gtk_window_present(owner);
  }
  LOG(INFO) << "[ContextMenuManager] tracking menu" << menuHandle.str() << threadId();

  close_timer_id_ = g_timeout_add(kAutoCloseMs, autoClose, nullptr);

  tracking.menu = menu;
  tracking.at = GdkRectangle{x, y, 1, 1};
  tracking.pressTime = pressTime;
  active_tracking_ = &tracking;
  if (!popUp(&tracking)) {
    tracking.retry_id = g_timeout_add(kPopupRetryMs, retryPopUp, &tracking);
    g_source_set_name_by_id(tracking.retry_id, "[ContextMenuManager] popup retry");
  }
  if (gtk_widget_get_visible(menu) || tracking.retry_id != 0)
    g_main_loop_run(tracking.loop);
  if (tracking.retry_id != 0) {
    g_source_remove(tracking.retry_id);
    tracking.retry_id = 0;
  }
  active_tracking_ = nullptr;

  LOG(INFO) << "[ContextMenuManager] tracked menu" << threadId();
  if (close_timer_id_ != 0) {
    g_source_remove(close_timer_id_);
    close_timer_id_ = 0;
  }
  menu_active_ = false;
  g_signal_handler_disconnect(menu, deactivateId);

  if (tracking.command > 0) {
    // A copy: the action may rebuild or clear the entries.
    std::function<void()> action;
    int n = 0;
    for (const ContextMenuItem& item : items_) {
      if (!item.separator && ++n == tracking.command) {
        action = item.action;
        break;
      }
    }
    if (action)
      action();
  }

  LOG(INFO) << "[ContextMenuManager] destroying menu" << menuHandle.str() << threadId();
  if (owner)
    gtk_menu_detach(GTK_MENU(menu));
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  g_main_loop_unref(tracking.loop);
  active_menu_ = nullptr;
}
