// CefKeyEvent: one keyboard event as the keyboard handler sees it and as
// CefBrowserHost::SendKeyEvent takes it. Key codes are Windows virtual-key codes;
// characters are UTF-16 code units.
#pragma once

#include <cstdint>

enum cef_key_event_type_t {
  KEYEVENT_RAWKEYDOWN = 0,  // a key went down
  KEYEVENT_KEYDOWN = 1,     // a key went down, with its character (SendKeyEvent only)
  KEYEVENT_KEYUP = 2,       // a key went up
  KEYEVENT_CHAR = 3,        // the character that a key down produced
};

// Modifier bits of `modifiers`.
enum cef_event_flags_t {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_ALT_DOWN = 1 << 3,
  EVENTFLAG_COMMAND_DOWN = 1 << 7,
  EVENTFLAG_NUM_LOCK_ON = 1 << 8,
  EVENTFLAG_IS_KEY_PAD = 1 << 9,
  EVENTFLAG_IS_LEFT = 1 << 10,
  EVENTFLAG_IS_RIGHT = 1 << 11,
};

struct CefKeyEvent {
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  uint32_t modifiers = 0;
  // The Windows virtual-key code (VK_A is 0x41, VK_F1 0x70, ...).
  int windows_key_code = 0;
  // The X11 hardware key code.
  int native_key_code = 0;
  bool is_system_key = false;
  // The character the key gives with the modifiers held, and without them.
  char16_t character = 0;
  char16_t unmodified_character = 0;
  bool focus_on_editable_field = false;
};

// The native event behind a CefKeyEvent (a GdkEventKey*), null for synthesized events.
using CefEventHandle = void*;
