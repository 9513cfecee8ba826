// CefMenuRunner: shows a CefMenuModel as a GTK popup menu at a screen point and runs a
// nested main loop until an item is chosen, the menu is dismissed or Cancel is called,
// like a modal menu. The thread's other sources keep running inside that loop.
//
// Threads: TID_UI only. The runner's popup is made at Create and destroyed with the
// runner; one runner runs at a time per thread (RunMenuAt does not nest).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include "engine/browser/cef_menu_model.h"
#include "engine/cef_rect.h"
#include "engine/cef_ref.h"

class CefMenuRunner : public virtual CefBaseRefCounted {
 public:
  // Makes the popup with `model`'s command items (by their labels) and separators, as the
  // model is now; later changes of the model are not seen.
  static CefRefPtr<CefMenuRunner> Create(CefRefPtr<CefMenuModel> model);

  // The popup's native handle, for logs.
  const void* GetHandle() const { return menu_; }

  // Pops the menu up with its top-left corner at `screenPoint`, attached to `owner` (which
  // is presented first; null: none), and returns once it has closed: the chosen item's
  // command id, or -1 when none was chosen. `pressTime` is the X time of the button press
  // that asked for the menu (0 = none), so that its release does not close the menu at
  // once. A popup whose pointer grab fails is tried again from a timer inside the loop
  // for about a second; when no try succeeds the call returns -1.
  int RunMenuAt(GtkWindow* owner, const CefPoint& screenPoint, uint32_t pressTime);
  // Closes the open menu, or ends the tries of one not shown yet; RunMenuAt then returns
  // -1. May be called from a source inside RunMenuAt's loop.
  void Cancel();

  // The pointer's position on the screen (0, 0 when there is no pointer).
  static CefPoint GetPointerScreenPoint();

 private:
  explicit CefMenuRunner(CefRefPtr<CefMenuModel> model);
  ~CefMenuRunner() override;

  // One try to pop the menu up; true when it is shown.
  bool popUp();
  static gboolean onRetry(gpointer data);
  static void onDeactivate(GtkMenuShell* shell, gpointer data);
  static void onActivate(GtkMenuItem* item, gpointer data);

  GtkWidget* menu_ = nullptr;
  GtkWindow* owner_ = nullptr;  // the widget the menu is attached to
  GMainLoop* loop_ = nullptr;   // while RunMenuAt runs
  int command_ = -1;
  GdkRectangle at_{};
  uint32_t pressTime_ = 0;
  int tries_ = 0;
  guint retryId_ = 0;

  IMPLEMENT_REFCOUNTING(CefMenuRunner);
};
