// XInputInjector: XTest requests on an Xlib connection of its own. The keymap is read
// from the server at every lookup, so a layout changed meanwhile is the one used.
#include "platform/x_input_injector.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <utility>

namespace platform {

XInputInjector::XInputInjector(std::string displayName) : displayName_(std::move(displayName)) {}

XInputInjector::~XInputInjector() {
  if (display_)
    XCloseDisplay(display_);
}

bool XInputInjector::open() {
  if (display_)
    return xtest_;
  display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
  if (!display_)
    return false;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  xtest_ = XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor);
  return xtest_;
}

ScreenRect XInputInjector::desktop() {
  ScreenRect rect;
  if (!open() && !display_)
    return rect;
  Window root = 0;
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  if (XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &width, &height, &border,
                   &depth)) {
    rect.width = static_cast<int32_t>(width);
    rect.height = static_cast<int32_t>(height);
  }
  return rect;
}

bool XInputInjector::moveTo(int x, int y) {
  if (!open())
    return false;
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XFlush(display_);
  return true;
}

int XInputInjector::button(unsigned int button, bool press) {
  if (!open())
    return 0;
  XTestFakeButtonEvent(display_, button, press ? True : False, CurrentTime);
  XFlush(display_);
  return 1;
}

bool XInputInjector::keyForKeysym(unsigned long keysym, uint8_t& keycode, bool& shifted) {
  if (!open() || keysym == NoSymbol)
    return false;
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(display_, &minCode, &maxCode);
  int perCode = 0;
  KeySym* map =
      XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
  if (!map)
    return false;
  int plain = 0, withShift = 0;
  for (int code = minCode; code <= maxCode && !plain; ++code) {
    const KeySym* syms = map + static_cast<long>(code - minCode) * perCode;
    KeySym first = perCode > 0 ? syms[0] : NoSymbol;
    KeySym second = perCode > 1 ? syms[1] : NoSymbol;
    // A key that lists one letter types its capital on the shifted level.
    if (second == NoSymbol && first != NoSymbol) {
      KeySym lower = 0, upper = 0;
      XConvertCase(first, &lower, &upper);
      if (lower != upper) {
        first = lower;
        second = upper;
      }
    }
    if (first == keysym)
      plain = code;
    else if (second == keysym && !withShift)
      withShift = code;
  }
  XFree(map);
  if (!plain && !withShift)
    return false;
  keycode = static_cast<uint8_t>(plain ? plain : withShift);
  shifted = !plain;
  return true;
}

bool XInputInjector::keyForCharacter(char16_t character, uint8_t& keycode, bool& shifted) {
  KeySym keysym = NoSymbol;
  if (character >= 0x20 && character <= 0x7e)
    keysym = character;  // Latin-1 keysyms are the characters' codes
  else if (character == u'\t')
    keysym = XK_Tab;
  else if (character == u'\r' || character == u'\n')
    keysym = XK_Return;
  else if (character == u'\b')
    keysym = XK_BackSpace;
  else if (character == 0x1b)
    keysym = XK_Escape;
  return keyForKeysym(keysym, keycode, shifted);
}

bool XInputInjector::keyForNamedKey(InputKey key, uint8_t& keycode) {
  static constexpr KeySym kKeysyms[] = {XK_F1,        XK_F2,   XK_F3,     XK_F4,    XK_F5,  XK_F6,
                                        XK_F7,        XK_F8,   XK_F9,     XK_F10,   XK_F11, XK_F12,
                                        XK_BackSpace, XK_Home, XK_Escape, XK_Return};
  bool shifted = false;
  return keyForKeysym(kKeysyms[static_cast<int>(key)], keycode, shifted);
}

int XInputInjector::typeKey(uint8_t keycode, bool shift) {
  if (!open() || keycode == 0)
    return 0;
  const KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
  if (shift && !shiftCode)
    return 0;
  int sent = 0;
  if (shift) {
    XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
    ++sent;
  }
  XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
  XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
  sent += 2;
  if (shift) {
    XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
    ++sent;
  }
  XFlush(display_);
  return sent;
}

}  // namespace platform
