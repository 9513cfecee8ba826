// ContextMenuManager: the player's own right-click menu. A builder rebuilds the entries
// before every showing; the engine's menu runner shows them as a popup menu that closes
// by itself after 15 s and is not shown at all while the "lockPassword" setting is set
// and the page has not unlocked it.
//
// Threads: show and the builder run on TID_UI (GTK). clear, addSeparator and
// registerAction take the recursive mutex_, so the builder may call them from inside
// show. unlocked_ is atomic and may be set from any thread.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "player/browser/context_menu_item.h"

class ContextMenuManager {
 public:
  ContextMenuManager();
  ~ContextMenuManager();

  // Empty the entries; append a separator; append an action entry. Any thread.
  void clear();
  void addSeparator();
  void registerAction(const std::string& label, std::function<void()> action);
  // Replaces the builder run before each showing.
  void setBuilder(std::function<void()> builder);

  // Shows the menu with its top-left corner at (x, y), screen coordinates, owned by
  // `owner`, and returns once it has closed (an item chosen, dismissed, after 15000 ms,
  // or `owner` destroyed); runs the chosen item's action. A second call while a menu is open closes
  // that menu and opens a fresh one at the pointer's position. `pressTime` is the X time
  // of the button press that asked for the menu (0 = none), so that its release does not
  // close the menu at once. TID_UI.
  void show(int x, int y, GtkWindow* owner, uint32_t pressTime = 0);

  // Sets the unlock flag for good; its previous value. Any thread.
  bool unlock() { return unlocked_.exchange(true); }

  // The current entries (a copy). Any thread.
  std::vector<ContextMenuItem> items();

  // True while a menu of this process is open. TID_UI.
  static bool menuActive();

 private:
  std::vector<ContextMenuItem> items_;
  std::function<void()> builder_;
  std::recursive_mutex mutex_;
  std::atomic<bool> unlocked_{false};
};
