// Key events between GDK and the engine's CefKeyEvent. The virtual-key code follows the
// key, not the character: Shift+1 is VK '1' with the character '!'.
#include "engine/browser/key_event_gtk.h"

#include <gdk/gdkkeysyms.h>

#include <utility>

namespace engine {

namespace {

struct KeyCode {
  guint keyval;
  int code;
};

// Read in both directions. Several symbols may share a code, and keyvalForCode takes the first
// match, so the order matters: 0x0D gives Return rather than KP_Enter, 0x10 gives Shift_L and 0x12
// gives Alt_L.
constexpr KeyCode kKeyCodes[] = {
    {GDK_KEY_BackSpace, 0x08},   {GDK_KEY_Tab, 0x09},         {GDK_KEY_ISO_Left_Tab, 0x09},
    {GDK_KEY_Return, 0x0D},      {GDK_KEY_KP_Enter, 0x0D},    {GDK_KEY_Shift_L, 0x10},
    {GDK_KEY_Shift_R, 0x10},     {GDK_KEY_Control_L, 0x11},   {GDK_KEY_Control_R, 0x11},
    {GDK_KEY_Alt_L, 0x12},       {GDK_KEY_Alt_R, 0x12},       {GDK_KEY_Meta_L, 0x12},
    {GDK_KEY_Meta_R, 0x12},      {GDK_KEY_Pause, 0x13},       {GDK_KEY_Caps_Lock, 0x14},
    {GDK_KEY_Escape, 0x1B},      {GDK_KEY_space, 0x20},       {GDK_KEY_Page_Up, 0x21},
    {GDK_KEY_Page_Down, 0x22},   {GDK_KEY_End, 0x23},         {GDK_KEY_Home, 0x24},
    {GDK_KEY_Left, 0x25},        {GDK_KEY_Up, 0x26},          {GDK_KEY_Right, 0x27},
    {GDK_KEY_Down, 0x28},        {GDK_KEY_Print, 0x2C},       {GDK_KEY_Insert, 0x2D},
    {GDK_KEY_Delete, 0x2E},      {GDK_KEY_Super_L, 0x5B},     {GDK_KEY_Super_R, 0x5C},
    {GDK_KEY_Menu, 0x5D},        {GDK_KEY_KP_Multiply, 0x6A}, {GDK_KEY_KP_Add, 0x6B},
    {GDK_KEY_KP_Subtract, 0x6D}, {GDK_KEY_KP_Decimal, 0x6E},  {GDK_KEY_KP_Divide, 0x6F},
    {GDK_KEY_Num_Lock, 0x90},    {GDK_KEY_Scroll_Lock, 0x91}, {GDK_KEY_semicolon, 0xBA},
    {GDK_KEY_equal, 0xBB},       {GDK_KEY_comma, 0xBC},       {GDK_KEY_minus, 0xBD},
    {GDK_KEY_period, 0xBE},      {GDK_KEY_slash, 0xBF},       {GDK_KEY_grave, 0xC0},
    {GDK_KEY_bracketleft, 0xDB}, {GDK_KEY_backslash, 0xDC},   {GDK_KEY_bracketright, 0xDD},
    {GDK_KEY_apostrophe, 0xDE},
};

// The key's symbol without modifiers (level 0 of its group).
guint unmodifiedKeyval(const GdkEventKey* event) {
  guint keyval = event->keyval;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode,
                                      static_cast<GdkModifierType>(0), event->group, &keyval,
                                      nullptr, nullptr, nullptr);
  return keyval;
}

// The reverse of windowsKeyCode, used when a CefKeyEvent has no character. Letters come back in
// lower case, so 0x43 ('C') gives the symbol for c; 0x74 gives F5, four after F1. A code without
// an entry gives VoidSymbol.
guint keyvalForCode(int code) {
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'))
    return gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(static_cast<char>(code))));
  if (code >= 0x70 && code <= 0x87)
    return GDK_KEY_F1 + static_cast<guint>(code - 0x70);
  if (code >= 0x60 && code <= 0x69)
    return GDK_KEY_KP_0 + static_cast<guint>(code - 0x60);
  for (const KeyCode& entry : kKeyCodes) {
    if (entry.code == code)
      return entry.keyval;
  }
  return GDK_KEY_VoidSymbol;
}

}  // namespace

// Both cases of a letter share one code: q and Q give 0x51. The contiguous ranges are computed and
// the rest is looked up in the table. The result 0 means no code, which keyEventFromGdk takes as
// the sign to try another symbol.
int windowsKeyCode(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z)
    return static_cast<int>('A' + (keyval - GDK_KEY_a));
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z)
    return static_cast<int>('A' + (keyval - GDK_KEY_A));
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9)
    return static_cast<int>('0' + (keyval - GDK_KEY_0));
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24)
    return static_cast<int>(0x70 + (keyval - GDK_KEY_F1));
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
    return static_cast<int>(0x60 + (keyval - GDK_KEY_KP_0));
  for (const KeyCode& entry : kKeyCodes) {
    if (entry.keyval == keyval)
      return entry.code;
  }
  return 0;
}

// Works from two symbols: the one the event carries and the one the key gives without modifiers.
// On a US layout Shift+1 arrives as exclam with 1 beneath it, so the code is 0x31, the character
// '!' and the unmodified character '1'.
CefKeyEvent keyEventFromGdk(const GdkEventKey* event, cef_key_event_type_t type) {
  CefKeyEvent key;
  key.type = type;
  guint unmodified = unmodifiedKeyval(event);
  key.windows_key_code = windowsKeyCode(unmodified);
  // Some keys have a code only for their shifted symbol. Keypad 7 with Num Lock on is KP_Home when
  // unmodified, which has no entry, while the event's own KP_7 gives 0x67.
  if (!key.windows_key_code)
    key.windows_key_code = windowsKeyCode(event->keyval);
  key.native_key_code = event->hardware_keycode;
  gunichar character = gdk_keyval_to_unicode(event->keyval);
  gunichar plain = gdk_keyval_to_unicode(unmodified);
  if (event->state & GDK_CONTROL_MASK) {
    // Control combinations give no character.
    character = 0;
  }
  // The field holds one UTF-16 unit, so a character above 0xFFFF, which would need a surrogate
  // pair, is reported as 0 instead of being cut to a wrong one.
  key.character = character <= 0xFFFF ? static_cast<char16_t>(character) : 0;
  key.unmodified_character = plain <= 0xFFFF ? static_cast<char16_t>(plain) : 0;
  uint32_t modifiers = 0;
  if (event->state & GDK_SHIFT_MASK)
    modifiers |= EVENTFLAG_SHIFT_DOWN;
  if (event->state & GDK_CONTROL_MASK)
    modifiers |= EVENTFLAG_CONTROL_DOWN;
  if (event->state & GDK_MOD1_MASK)
    modifiers |= EVENTFLAG_ALT_DOWN;
  // Super and Meta both become the command flag. nativeKeyEvent turns that flag back into Super
  // alone, so a round trip does not keep the difference.
  if (event->state & (GDK_SUPER_MASK | GDK_META_MASK))
    modifiers |= EVENTFLAG_COMMAND_DOWN;
  if (event->state & GDK_LOCK_MASK)
    modifiers |= EVENTFLAG_CAPS_LOCK_ON;
  if (event->state & GDK_MOD2_MASK)
    modifiers |= EVENTFLAG_NUM_LOCK_ON;
  // The side comes from the key itself, not from the state mask, which does not tell left from
  // right.
  switch (event->keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Control_L:
    case GDK_KEY_Alt_L:
    case GDK_KEY_Super_L:
    case GDK_KEY_Meta_L:
      modifiers |= EVENTFLAG_IS_LEFT;
      break;
    case GDK_KEY_Shift_R:
    case GDK_KEY_Control_R:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Super_R:
    case GDK_KEY_Meta_R:
      modifiers |= EVENTFLAG_IS_RIGHT;
      break;
    default:
      // This range covers more than the digits: KP_Enter, the keypad's navigation symbols and its
      // operators lie in it too.
      if (event->keyval >= GDK_KEY_KP_Space && event->keyval <= GDK_KEY_KP_9)
        modifiers |= EVENTFLAG_IS_KEY_PAD;
      break;
  }
  key.modifiers = modifiers;
  key.is_system_key = (event->state & GDK_MOD1_MASK) != 0;
  return key;
}

GdkEvent* nativeKeyEvent(GtkWidget* widget, const CefKeyEvent& key) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window)
    return nullptr;
  // Every type other than KEYEVENT_KEYUP becomes a press.
  GdkEvent* event = gdk_event_new(key.type == KEYEVENT_KEYUP ? GDK_KEY_RELEASE : GDK_KEY_PRESS);
  // The event owns a reference to its window, which gdk_event_free releases.
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  // Only shift, control, alt and command are carried over; the lock, side and keypad flags are
  // not.
  guint state = 0;
  if (key.modifiers & EVENTFLAG_SHIFT_DOWN)
    state |= GDK_SHIFT_MASK;
  if (key.modifiers & EVENTFLAG_CONTROL_DOWN)
    state |= GDK_CONTROL_MASK;
  if (key.modifiers & EVENTFLAG_ALT_DOWN)
    state |= GDK_MOD1_MASK;
  if (key.modifiers & EVENTFLAG_COMMAND_DOWN)
    state |= GDK_SUPER_MASK;
  event->key.state = state;
  // The character wins because it already reflects shift: '!' gives exclam, while code 0x31 alone
  // would give 1. Control+C from keyEventFromGdk has character 0, so its code 0x43 supplies the
  // symbol c.
  guint keyval =
      key.character ? gdk_unicode_to_keyval(key.character) : keyvalForCode(key.windows_key_code);
  event->key.keyval = keyval;
  GdkDisplay* display = gdk_window_get_display(window);
  guint16 hardware = static_cast<guint16>(key.native_key_code);
  // Without a native code, the first key in the keymap that produces the symbol is used. If the
  // keymap has none, the hardware code stays 0.
  if (!hardware) {
    g_autofree GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                          &count) &&
        count > 0)
      hardware = static_cast<guint16>(keys[0].keycode);
  }
  event->key.hardware_keycode = hardware;
  g_autofree char* text = nullptr;
  gunichar character = gdk_keyval_to_unicode(keyval);
  if (character) {
    // g_unichar_to_utf8 writes no terminator, so the zeroed buffer supplies it: at most six bytes
    // are written into eight.
    char buffer[8] = {};
    g_unichar_to_utf8(character, buffer);
    text = g_strdup(buffer);
  }
  // The event owns this string and gdk_event_free frees it, hence a separate copy, and an empty
  // one for keys without a character.
  event->key.string = g_strdup(text ? text : "");
  event->key.length = static_cast<gint>(strlen(event->key.string));
  // GTK 3 expects a key event to name its device; this step is skipped when the display has no
  // default seat.
  if (GdkSeat* seat = gdk_display_get_default_seat(display))
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  return event;
}

}  // namespace engine
