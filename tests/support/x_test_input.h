// Helpers of the display tests of the player's windows: GTK windows shown on the test X
// server, the GTK main loop run until a condition holds, and real pointer input through
// XTest on a connection of the test's own.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace velkor::test {

// Runs the default main context until `done` holds or `timeoutMs` passed; `done`'s
// last value.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit)
      return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Runs the default main context for `ms` milliseconds.
inline void pumpFor(int ms) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pumpUntil([&] { return std::chrono::steady_clock::now() >= limit; }, ms + 1000);
}

// A shown, undecorated top-level window of `width` x `height` at (x, y), mapped and
// placed; its client origin is read back into `originX`/`originY`.
inline GtkWindow* showWindow(int x, int y, int width, int height, int& originX, int& originY) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), x, y);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  pumpUntil([&] {
    GdkWindow* gdk = gtk_widget_get_window(window);
    return gdk && gdk_window_is_viewable(gdk) && gdk_window_get_width(gdk) == width;
  });
  pumpFor(300);
  gdk_window_get_origin(gtk_widget_get_window(window), &originX, &originY);
  return GTK_WINDOW(window);
}

class XTestInput {
 public:
  XTestInput() : display_(XOpenDisplay(nullptr)) {}
  ~XTestInput() {
    if (display_)
      XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  void moveTo(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
  }
  // Press and release of X button `button` (1 left, 3 right) where the pointer is.
  void click(unsigned int button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XFlush(display_);
  }
  // Press and release of the key with keysym `keysym`.
  void key(KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }
  void pointer(int& x, int& y) {
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
  }
  // True when the cursor the server shows now is fully transparent.
  bool cursorBlank() {
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    if (!image)
      return false;
    bool blank = true;
    for (int i = 0; i < image->width * image->height; ++i)
      if ((image->pixels[i] >> 24) & 0xff)
        blank = false;
    XFree(image);
    return blank;
  }

 private:
  Display* display_;
};

}  // namespace velkor::test

namespace velkor::test {

// The GtkMenu of the process's open popup menu, or null.
inline GtkWidget* openPopupMenu() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* top = GTK_WIDGET(l->data);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(top));
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(top))
      found = child;
  }
  g_list_free(toplevels);
  return found;
}

// The labels of `menu`'s entries in order; "-" for a separator.
inline std::vector<std::string> menuLabels(GtkWidget* menu) {
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    labels.push_back(
        GTK_IS_SEPARATOR_MENU_ITEM(item) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
  }
  g_list_free(children);
  return labels;
}

// The screen point in the middle of the entry labelled `label`; false when missing.
inline bool menuItemCenter(GtkWidget* menu, const std::string& label, int& x, int& y) {
  bool found = false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item) || label != gtk_menu_item_get_label(GTK_MENU_ITEM(item)))
      continue;
    GtkWidget* top = gtk_widget_get_toplevel(item);
    GtkAllocation a;
    gtk_widget_get_allocation(item, &a);
    int tx = 0, ty = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(item, top, a.width / 2, a.height / 2, &tx, &ty);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    x = ox + tx;
    y = oy + ty;
    found = true;
  }
  g_list_free(children);
  return found;
}

// The screen origin of the open popup menu's window.
inline void popupOrigin(GtkWidget* menu, int& x, int& y) {
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(menu)), &x, &y);
}

}  // namespace velkor::test
