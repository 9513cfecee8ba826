// The status icon is GTK's XEmbed tray icon (deprecated in GTK 3 but the one tray
// protocol every X11 tray host speaks). The icon image is embedded in the program.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "monitor/tray_window.h"

#include "common/logger.h"

namespace {

constexpr char kIconResource[] = "/org/velkor/signage/monitor/icon.png";

}  // namespace

TrayWindow::TrayWindow(const std::string& title, std::function<void()> quit)
    : quit_(std::move(quit)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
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
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_resource(kIconResource, &error);
  if (pixbuf) {
    icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
  } else {
    LOG(WARNING) << "[Main] Failed to load the icon resource.";
    icon_ = gtk_status_icon_new();
  }
  gtk_status_icon_set_tooltip_text(icon_, title.c_str());
  gtk_status_icon_set_title(icon_, title.c_str());
  popup_handler_ = g_signal_connect(icon_, "popup-menu", G_CALLBACK(onPopupMenu), this);
  gtk_status_icon_set_visible(icon_, TRUE);
}

TrayWindow::~TrayWindow() {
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
