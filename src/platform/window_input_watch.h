// Raw input of the whole X display and the stacking of one top-level window, read on a
// connection of its own: XInput2 raw button, motion and key events from the root window
// (they arrive wherever the pointer is and whichever window has the focus), and the
// window manager's stacking list (_NET_CLIENT_LIST_STACKING) for the watched window.
//
// Threads: created, used and destroyed on the thread that runs `context`; the callbacks
// run there.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Error codes of WindowInputWatch::start.
inline constexpr int kInputNoDisplay = 1;     // $DISPLAY cannot be opened
inline constexpr int kInputNoXInput2 = 2;     // the server lacks XInput 2.0
inline constexpr int kInputSelectFailed = 3;  // the raw events could not be selected

// Button-press bits of RawInput::buttonsDown.
inline constexpr uint32_t kLeftButtonDown = 0x1;
inline constexpr uint32_t kRightButtonDown = 0x2;
inline constexpr uint32_t kMiddleButtonDown = 0x4;
inline constexpr uint32_t kButton4Down = 0x8;   // the first side button (X button 8)
inline constexpr uint32_t kButton5Down = 0x10;  // the second side button (X button 9)

struct RawInput {
  enum class Device { Mouse, Keyboard };
  Device device = Device::Mouse;
  // Mouse: the buttons pressed by this input (0 for a move or a wheel turn).
  uint32_t buttonsDown = 0;
  // Mouse: the device reports that this input moved it (a change of its x or y axis, a
  // non-zero step for relative axes). Told by the event itself, so it holds however late
  // the event is handled; the pointer's position by then may be that of a later move.
  bool moved = false;
  // Keyboard: true for a press, false for a release; the X key code.
  bool keyDown = false;
  int keyCode = 0;
  // Keyboard: the key is Scroll Lock or Num Lock.
  bool lockToggleKey = false;
  // The server time of the input (milliseconds).
  unsigned long time = 0;
};

class WindowInputWatch {
 public:
  using InputCallback = std::function<void(const RawInput&)>;
  using StackingCallback = std::function<void()>;

  WindowInputWatch();
  ~WindowInputWatch();
  WindowInputWatch(const WindowInputWatch&) = delete;
  WindowInputWatch& operator=(const WindowInputWatch&) = delete;

  // Opens the display named by $DISPLAY, selects raw mouse and keyboard input and the
  // root window's property changes, and attaches a source to `context`. `onInput` gets
  // each raw input; `onStacking` is called when the set of windows stacked above
  // `window` (an X window id; 0 = none) changes. 0 or an error code.
  int start(GMainContext* context,
            unsigned long window,
            InputCallback onInput,
            StackingCallback onStacking);

  // The pointer's position in root-window coordinates; false without a connection.
  bool cursorPosition(int& x, int& y) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
