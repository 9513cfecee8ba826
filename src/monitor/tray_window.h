// TrayWindow: the monitor's user interface on GTK 3: a hidden window titled after the
// instance and a tray icon with the instance's tip and a menu whose one item, Quit, runs
// the quit action. The icon is a StatusNotifierItem (libayatana-appindicator3) when a
// StatusNotifierWatcher runs on the session bus, which most panels provide; otherwise,
// and while none runs, it is an XEmbed status icon for X11 tray hosts. UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/private_temp_dir.h"

typedef struct _AppIndicator AppIndicator;

class TrayWindow {
 public:
  // Creates the hidden window and the tray icon (GTK must be initialised). `quit` runs
  // on the UI thread when the user chooses Quit.
  TrayWindow(const std::string& title, std::function<void()> quit);
  // Removes the tray icon and destroys the window and menu.
  ~TrayWindow();
  TrayWindow(const TrayWindow&) = delete;
  TrayWindow& operator=(const TrayWindow&) = delete;

  // The XEmbed icon, made when no StatusNotifierWatcher is there (and kept, hidden, for
  // when it goes again). Called by the indicator.
  GtkStatusIcon* showStatusIcon();
  // Hides the XEmbed icon once a StatusNotifierWatcher has come.
  void hideStatusIcon();
  // Whether the item is registered with a watcher now. Called by the indicator.
  void setRegistered(bool registered);

 private:
  // Makes the StatusNotifierItem; takes it off the bus again.
  void createIndicator();
  void destroyIndicator();
  // Checks a while from now that the item has registered, and makes it again if not.
  void expectRegistration();
  static void onWatcherAppeared(GDBusConnection* bus,
                                const gchar* name,
                                const gchar* owner,
                                gpointer self);
  static void onWatcherVanished(GDBusConnection* bus, const gchar* name, gpointer self);
  static gboolean onRegistrationCheck(gpointer self);
  static void onPopupMenu(GtkStatusIcon* icon, guint button, guint time, gpointer self);
  static void onQuitActivated(GtkMenuItem* item, gpointer self);

  // Writes the embedded icon where a StatusNotifierItem host can read it; false when
  // the image or the folder is not available.
  bool writeIconFile();

  std::string title_;
  GtkWidget* window_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GdkPixbuf* pixbuf_ = nullptr;
  GtkStatusIcon* icon_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  bool have_icon_file_ = false;
  bool registered_ = false;
  guint watcher_watch_ = 0;
  guint registration_check_ = 0;
  gulong popup_handler_ = 0;
  gulong quit_handler_ = 0;
  GtkWidget* quit_item_ = nullptr;
  platform::PrivateTempDir icon_folder_;
  std::function<void()> quit_;
};
