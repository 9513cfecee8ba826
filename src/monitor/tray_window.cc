// The tray icon in two forms. The StatusNotifierItem is an AppIndicator of our own
// subclass: the library calls its fallback when no StatusNotifierWatcher is on the
// session bus (and again whenever the watcher goes), where we show GTK's XEmbed status
// icon (deprecated in GTK 3, but the protocol every X11 tray host speaks), and its
// unfallback when a watcher comes, where we hide it. Without a session bus at all only
// the XEmbed icon is made. The icon image is embedded in the program; the indicator's
// host reads it from a file in a folder of this user. The library can miss a watcher
// that is already there when the item is made (it may use its bus connection before
// it has one) and then never registers: an item not registered a while after a
// watcher appeared is made again.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "monitor/tray_window.h"

#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "common/instance_parameters.h"
#include "common/logger.h"

namespace {

constexpr char kIconResource[] = "/org/velkor/signage/monitor/icon.png";
constexpr char kIconName[] = "velkor-signage-monitor";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
// The hidden window's class (WM_CLASS name and class), the same for every instance.
constexpr char kWindowClass[] = "signage monitor";
// How long a registration with a watcher that is there may take.
constexpr guint kRegistrationSeconds = 5;

struct VelkorTrayIndicator {
  AppIndicator parent;
  TrayWindow* tray;
};

struct VelkorTrayIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(VelkorTrayIndicator, velkor_tray_indicator, APP_INDICATOR_TYPE)

GtkStatusIcon* indicatorFallback(AppIndicator* indicator) {
  TrayWindow* tray = reinterpret_cast<VelkorTrayIndicator*>(indicator)->tray;
  if (!tray)
    return nullptr;
  LOG(INFO) << "[Main] no StatusNotifierItem host, showing the XEmbed tray icon";
  // The library keeps what it is given; the window keeps its own reference.
  return GTK_STATUS_ICON(g_object_ref(tray->showStatusIcon()));
}

void indicatorUnfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  TrayWindow* tray = reinterpret_cast<VelkorTrayIndicator*>(indicator)->tray;
  if (!tray)
    return;  // the window is going; it removes the icon itself
  LOG(INFO) << "[Main] StatusNotifierItem host found, hiding the XEmbed tray icon";
  tray->hideStatusIcon();
}

void indicatorConnectionChanged(AppIndicator* indicator, gboolean connected, gpointer) {
  TrayWindow* tray = reinterpret_cast<VelkorTrayIndicator*>(indicator)->tray;
  if (tray)
    tray->setRegistered(connected);
}

void velkor_tray_indicator_class_init(VelkorTrayIndicatorClass* klass) {
  AppIndicatorClass* indicatorClass = APP_INDICATOR_CLASS(klass);
  indicatorClass->fallback = indicatorFallback;
  indicatorClass->unfallback = indicatorUnfallback;
  indicatorClass->connection_changed = indicatorConnectionChanged;
}

void velkor_tray_indicator_init(VelkorTrayIndicator* self) {
  self->tray = nullptr;
}

// A session bus to look for a watcher on. Checked by hand, so that looking never starts
// a bus of its own (GLib would autolaunch one on the X display).
bool haveSessionBus() {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address)
    return true;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime &&
         std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

TrayWindow::TrayWindow(const std::string& title, std::function<void()> quit)
    : title_(title), quit_(std::move(quit)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  // Deprecated, but GTK 3's only way to set the class of one window (not of the menus).
  gtk_window_set_wmclass(GTK_WINDOW(window_), kWindowClass, kWindowClass);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1, 1);
  // The window exists on the display but is never shown.
  gtk_widget_realize(window_);

  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  quit_item_ = gtk_menu_item_new_with_label("Quit");
  gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), quit_item_, 0);
  gtk_widget_show(quit_item_);
  quit_handler_ = g_signal_connect(quit_item_, "activate", G_CALLBACK(onQuitActivated), this);

  g_autoptr(GError) error = nullptr;
  pixbuf_ = gdk_pixbuf_new_from_resource(kIconResource, &error);
  if (!pixbuf_)
    LOG(WARNING) << "[Main] Failed to load the icon resource.";

  if (!haveSessionBus()) {
    LOG(INFO) << "[Main] no session bus, showing the XEmbed tray icon";
    showStatusIcon();
    return;
  }
  have_icon_file_ = pixbuf_ && writeIconFile();
  createIndicator();
  watcher_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                    onWatcherAppeared, onWatcherVanished, this, nullptr);
}

void TrayWindow::createIndicator() {
  const std::string instance = InstanceParameters::getInstance().getString("instance");
  const std::string id =
      std::string("velkor-signage") + (instance.empty() ? "" : "-" + instance) + "-monitor";
  auto* indicator = static_cast<VelkorTrayIndicator*>(g_object_new(
      velkor_tray_indicator_get_type(), "id", id.c_str(), "category", "ApplicationStatus",
      "icon-theme-path", have_icon_file_ ? icon_folder_.path().c_str() : nullptr, nullptr));
  indicator->tray = this;
  indicator_ = APP_INDICATOR(indicator);
  registered_ = false;
  app_indicator_set_icon_full(indicator_, have_icon_file_ ? kIconName : "", title_.c_str());
  app_indicator_set_title(indicator_, title_.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

void TrayWindow::destroyIndicator() {
  if (!indicator_)
    return;
  // Takes the item off the bus, even while the library still holds a reference.
  reinterpret_cast<VelkorTrayIndicator*>(indicator_)->tray = nullptr;
  g_object_run_dispose(G_OBJECT(indicator_));
  g_object_unref(indicator_);
  indicator_ = nullptr;
}

void TrayWindow::setRegistered(bool registered) {
  registered_ = registered;
  if (registered && registration_check_) {
    g_source_remove(registration_check_);
    registration_check_ = 0;
  }
}

void TrayWindow::expectRegistration() {
  if (!registered_ && !registration_check_)
    registration_check_ = g_timeout_add_seconds(kRegistrationSeconds, onRegistrationCheck, this);
}

void TrayWindow::onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  static_cast<TrayWindow*>(self)->expectRegistration();
}

void TrayWindow::onWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* tray = static_cast<TrayWindow*>(self);
  if (tray->registration_check_) {
    g_source_remove(tray->registration_check_);
    tray->registration_check_ = 0;
  }
}

gboolean TrayWindow::onRegistrationCheck(gpointer self) {
  auto* tray = static_cast<TrayWindow*>(self);
  tray->registration_check_ = 0;
  if (!tray->registered_) {
    LOG(WARNING) << "[Main] StatusNotifierItem not registered with the watcher, making it again";
    tray->destroyIndicator();
    tray->createIndicator();
    tray->expectRegistration();
  }
  return G_SOURCE_REMOVE;
}

TrayWindow::~TrayWindow() {
  if (watcher_watch_)
    g_bus_unwatch_name(watcher_watch_);
  if (registration_check_)
    g_source_remove(registration_check_);
  // Takes the item off the bus; the fallback icon is removed below.
  destroyIndicator();
  if (icon_) {
    g_signal_handler_disconnect(icon_, popup_handler_);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
  if (menu_) {
    g_signal_handler_disconnect(quit_item_, quit_handler_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (window_) {
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
  if (pixbuf_)
    g_object_unref(pixbuf_);
}

GtkStatusIcon* TrayWindow::showStatusIcon() {
  if (!icon_) {
    icon_ = pixbuf_ ? gtk_status_icon_new_from_pixbuf(pixbuf_) : gtk_status_icon_new();
    gtk_status_icon_set_tooltip_text(icon_, title_.c_str());
    gtk_status_icon_set_title(icon_, title_.c_str());
    popup_handler_ = g_signal_connect(icon_, "popup-menu", G_CALLBACK(onPopupMenu), this);
  }
  gtk_status_icon_set_visible(icon_, TRUE);
  return icon_;
}

void TrayWindow::hideStatusIcon() {
  if (icon_)
    gtk_status_icon_set_visible(icon_, FALSE);
}

bool TrayWindow::writeIconFile() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  const std::filesystem::path parent =
      runtime && *runtime && std::filesystem::is_directory(runtime, ec)
          ? std::filesystem::path(runtime)
          : std::filesystem::path(g_get_tmp_dir());
  g_autoptr(GBytes) bytes =
      g_resources_lookup_data(kIconResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes || icon_folder_.create(parent, "velkor-signage-tray-") != 0)
    return false;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string stage;
  return platform::writeNewFile(icon_folder_.path() / (std::string(kIconName) + ".png"),
                                std::string_view(data, size), 0600, &stage) == 0;
}

void TrayWindow::onPopupMenu(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
  // Only the right button opens the menu; the keyboard's menu key arrives as button 0.
  if (button != 3)
    return;
  auto* tray = static_cast<TrayWindow*>(self);
  gtk_menu_popup(GTK_MENU(tray->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                 button, time);
}

void TrayWindow::onQuitActivated(GtkMenuItem*, gpointer self) {
  LOG(INFO) << "[Main] quit requested";
  auto* tray = static_cast<TrayWindow*>(self);
  if (tray->quit_)
    tray->quit_();
}
