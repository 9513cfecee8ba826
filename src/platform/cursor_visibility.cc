// The blank cursor goes on the child windows too: a web view keeps a GDK window of its own
// with the page's cursor, which would show through one set only on the top level.
#include "platform/cursor_visibility.h"

#include <gtk/gtk.h>

namespace platform {
namespace {

int g_displayCount = 0;

void setCursorTree(GdkWindow* window, GdkCursor* cursor) {
  gdk_window_set_cursor(window, cursor);
  g_autoptr(GList) children = gdk_window_get_children(window);
  for (GList* l = children; l; l = l->next)
    setCursorTree(GDK_WINDOW(l->data), cursor);
}

void applyToToplevels(bool hidden) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display)
    return;
  g_autoptr(GdkCursor) blank =
      hidden ? gdk_cursor_new_for_display(display, GDK_BLANK_CURSOR) : nullptr;
  g_autoptr(GList) toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(l->data));
    if (window)
      setCursorTree(window, blank);
  }
  gdk_display_flush(display);
}

}  // namespace

int showCursor(bool show) {
  const bool wasHidden = g_displayCount < 0;
  g_displayCount += show ? 1 : -1;
  const bool hidden = g_displayCount < 0;
  if (hidden != wasHidden)
    applyToToplevels(hidden);
  return g_displayCount;
}

}  // namespace platform
