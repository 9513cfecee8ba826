// TrayWindow: the monitor's user interface on GTK 3: a hidden window titled after the
// instance and a system-tray icon (XEmbed status icon) with the instance's tip and a
// menu whose one item, Quit, runs the quit action. UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

class TrayWindow {
 public:
  // Creates the hidden window and the tray icon (GTK must be initialised). `quit` runs
  // on the UI thread when the user chooses Quit.
  TrayWindow(const std::string& title, std::function<void()> quit);
  // Removes the tray icon and destroys the window and menu.
  ~TrayWindow();
  TrayWindow(const TrayWindow&) = delete;
  TrayWindow& operator=(const TrayWindow&) = delete;

 private:
  static void onPopupMenu(GtkStatusIcon* icon, guint button, guint time, gpointer self);
  static void onQuitActivated(GtkMenuItem* item, gpointer self);

  GtkWidget* window_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkStatusIcon* icon_ = nullptr;
  gulong popup_handler_ = 0;
  gulong quit_handler_ = 0;
  GtkWidget* quit_item_ = nullptr;
  std::function<void()> quit_;
};
