// GTK deactivates a menu before it emits the chosen item's "activate", so the loop ends one
// idle turn after the deactivation, once the choice is known. GTK drops a popup whose
// pointer grab fails ("presumably the user will try again"); the window manager holds the
// pointer for a moment while it handles the same press (focus and raise on a click),
// longer on a loaded machine, so the popup is tried again from a timer.
#include "engine/browser/cef_menu_runner.h"

namespace {

// Tries of a popup whose grab failed, this many milliseconds apart.
constexpr int kPopupTries = 50;
constexpr guint kPopupRetryMs = 20;

gboolean quitLoop(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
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

}  // namespace

CefRefPtr<CefMenuRunner> CefMenuRunner::Create(CefRefPtr<CefMenuModel> model) {
  return new CefMenuRunner(model);
}

CefMenuRunner::CefMenuRunner(CefRefPtr<CefMenuModel> model) {
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (size_t i = 0; model && i < model->GetCount(); ++i) {
    GtkWidget* entry = nullptr;
    if (model->GetTypeAt(i) == MENUITEMTYPE_SEPARATOR) {
      entry = gtk_separator_menu_item_new();
    } else {
      entry = gtk_menu_item_new_with_label(model->GetLabelAt(i).c_str());
      g_object_set_data(G_OBJECT(entry), "command", GINT_TO_POINTER(model->GetCommandIdAt(i)));
      g_signal_connect(entry, "activate", G_CALLBACK(&CefMenuRunner::onActivate), this);
    }
    gtk_widget_show(entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
  }
}

CefMenuRunner::~CefMenuRunner() {
  // A destroyed owner has detached the menu already.
  if (gtk_menu_get_attach_widget(GTK_MENU(menu_)))
    gtk_menu_detach(GTK_MENU(menu_));
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void CefMenuRunner::onActivate(GtkMenuItem* item, gpointer data) {
  static_cast<CefMenuRunner*>(data)->command_ =
      GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "command"));
}

void CefMenuRunner::onDeactivate(GtkMenuShell*, gpointer data) {
  auto* self = static_cast<CefMenuRunner*>(data);
  if (self->loop_)
    g_idle_add_full(G_PRIORITY_DEFAULT, quitLoop, g_main_loop_ref(self->loop_),
                    reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
}

bool CefMenuRunner::popUp() {
  ++tries_;
  GdkWindow* root = gdk_get_default_root_window();
  gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &at_, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, triggerEvent(root, pressTime_));
  return gtk_widget_get_visible(menu_);
}

gboolean CefMenuRunner::onRetry(gpointer data) {
  auto* self = static_cast<CefMenuRunner*>(data);
  if (self->popUp()) {
    self->retryId_ = 0;
    return G_SOURCE_REMOVE;
  }
  if (self->tries_ >= kPopupTries) {
    self->retryId_ = 0;
    g_main_loop_quit(self->loop_);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

int CefMenuRunner::RunMenuAt(GtkWindow* owner, const CefPoint& screenPoint, uint32_t pressTime) {
  if (loop_)
    return -1;
  CefRefPtr<CefMenuRunner> keep(this);
  command_ = -1;
  loop_ = g_main_loop_new(g_main_context_get_thread_default(), FALSE);
  const gulong deactivateId =
      g_signal_connect(menu_, "deactivate", G_CALLBACK(&CefMenuRunner::onDeactivate), this);
  if (owner && !owner_) {
    owner_ = owner;
    gtk_menu_attach_to_widget(GTK_MENU(menu_), GTK_WIDGET(owner), nullptr);
  }
  if (owner)
    gtk_window_present(owner);

  at_ = GdkRectangle{screenPoint.x, screenPoint.y, 1, 1};
  pressTime_ = pressTime;
  tries_ = 0;
  if (!popUp()) {
    retryId_ = g_timeout_add(kPopupRetryMs, &CefMenuRunner::onRetry, this);
    g_source_set_name_by_id(retryId_, "[CefMenuRunner] popup retry");
  }
  if (gtk_widget_get_visible(menu_) || retryId_ != 0)
    g_main_loop_run(loop_);
  if (retryId_ != 0) {
    g_source_remove(retryId_);
    retryId_ = 0;
  }
  g_signal_handler_disconnect(menu_, deactivateId);
  g_clear_pointer(&loop_, g_main_loop_unref);
  return command_;
}

void CefMenuRunner::Cancel() {
  // Not shown yet (its grab is still being retried): there is no popup to cancel, only
  // the tries and the loop to end.
  if (retryId_ != 0) {
    g_source_remove(retryId_);
    retryId_ = 0;
    if (loop_)
      g_main_loop_quit(loop_);
    return;
  }
  gtk_menu_shell_cancel(GTK_MENU_SHELL(menu_));
}

CefPoint CefMenuRunner::GetPointerScreenPoint() {
  CefPoint point;
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  if (seat)
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &point.x, &point.y);
  return point;
}
