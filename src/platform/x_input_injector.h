// Pointer and keyboard input injected into the X server with XTest, on a connection of
// this object's own (opened on first use), as if a user moved the pointer, pressed
// buttons or typed. The desktop is the root window of the display's default screen:
// pointer positions are in its pixels, and the server keeps the pointer on it.
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/randr_screen.h"

struct _XDisplay;

namespace platform {

// Keys that have a name rather than a character.
enum class InputKey {
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  BackSpace,
  Home,
  Escape,
  Return
};

class XInputInjector {
 public:
  // `displayName` empty: $DISPLAY.
  explicit XInputInjector(std::string displayName = {});
  ~XInputInjector();
  XInputInjector(const XInputInjector&) = delete;
  XInputInjector& operator=(const XInputInjector&) = delete;

  // The root window's rectangle, read now; zeros when the display cannot be opened.
  ScreenRect desktop();

  // Moves the pointer to (x, y) on the desktop. False without a display or XTest.
  bool moveTo(int x, int y);

  // Presses or releases pointer button `button` (1 left, 3 right) where the pointer
  // is. The number of events sent: 1, or 0 without a display or XTest.
  int button(unsigned int button, bool press);

  // The key of the current keymap that types `character`: on the key's first level
  // when some key has it there, else on the shifted level (`shifted` true). Printable
  // ASCII, tab, carriage return and line feed (both Return), backspace and escape;
  // false for any other character and when no key types it on either level.
  bool keyForCharacter(char16_t character, uint8_t& keycode, bool& shifted);

  // The key of the current keymap that carries `key`, on either level; false when none.
  bool keyForNamedKey(InputKey key, uint8_t& keycode);

  // Presses and releases `keycode`, inside Shift when `shift`, all sent at once. The
  // number of events sent (0 without a display, XTest or Shift key when needed).
  int typeKey(uint8_t keycode, bool shift);

 private:
  bool open();
  bool keyForKeysym(unsigned long keysym, uint8_t& keycode, bool& shifted);

  std::string displayName_;
  _XDisplay* display_ = nullptr;
  bool xtest_ = false;
};

}  // namespace platform
