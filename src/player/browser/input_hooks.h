// InputHooks: taps the player window's input in the browser process. Left presses and
// touches become taps on the page in device-independent client coordinates, right presses
// and the menu key open the player's own menu, activation and stacking changes re-raise
// the window, mouse input counts as activity for the cursor hider, and in screensaver
// mode the first key press, click, touch or a few mouse moves end the player.
// Raw mouse and keyboard input comes from the whole display (platform::WindowInputWatch),
// so it arrives whether or not the window is active.
//
// Threads: everything on TID_UI (GTK). Module-level state for one player window.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/window_input_watch.h"

class ContextMenuManager;

namespace InputHooks {

// What the hooks call in the client manager.
struct Targets {
  std::function<void()> raiseWindow;                   // ClientManager::RaiseWindow
  std::function<void(int, int)> injectLeftMouseClick;  // a tap at DIP client coordinates
  std::function<void()> endPlayer;                     // force-close the player, if any
};

// Installs the hooks on `window` with `menu` as the menu to show. A second call (a new
// player window) replaces the window, the menu and the targets. TID_UI.
void SetupParentWindowHooks(GtkWindow* window,
                            std::shared_ptr<ContextMenuManager> menu,
                            Targets targets);

// The same for the X window `windowHandle` of a GTK top-level window of this process
// (the player's CefWindow handle); logs and installs nothing when there is none.
void SetupParentWindowHooks(unsigned long windowHandle,
                            std::shared_ptr<ContextMenuManager> menu,
                            Targets targets);

// Maps a screen point (physical pixels) into DIP client coordinates of `window`; false,
// with the point unchanged, when it does not lie strictly inside the client area (or
// `point` is null, which is logged). TID_UI.
bool AdjustPoint(int* point, GtkWindow* window);

// The mapping's arithmetic: a client point (physical pixels) of a client area of
// `width` x `height` at `dpi`; false when it is not strictly inside.
bool mapClientPoint(int& x, int& y, int width, int height, int dpi);

// One raw input event of the display. From the input watch; exposed for tests. TID_UI.
void onRawInput(const platform::RawInput& input);

// A touch press at screen point (x, y) at `tickMs` (a wrapping millisecond tick). From
// the window's touch handling; exposed for tests. TID_UI.
void onTouchPress(int x, int y, uint32_t tickMs);

}  // namespace InputHooks
