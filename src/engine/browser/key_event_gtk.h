// Conversions between GDK key events and CefKeyEvent: Windows virtual-key codes from
// the key's unshifted symbol, modifier flags, characters as UTF-16 units. TID_UI.
#pragma once

#include <gtk/gtk.h>

#include "engine/browser/cef_key_event.h"

namespace engine {

// The CefKeyEvent of `event` with `type`.
CefKeyEvent keyEventFromGdk(const GdkEventKey* event, cef_key_event_type_t type);

// A GDK key press (KEYEVENT_RAWKEYDOWN, KEYEVENT_KEYDOWN) or release (KEYEVENT_KEYUP)
// for `widget`'s window carrying `event`; null when the widget has no window. Free it
// with gdk_event_free.
GdkEvent* nativeKeyEvent(GtkWidget* widget, const CefKeyEvent& event);

// The Windows virtual-key code of a GDK key symbol (0 when it has none).
int windowsKeyCode(guint keyval);

}  // namespace engine
