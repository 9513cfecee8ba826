// The connection is separate from GTK's so that the raw events selected on the root window
// never reach GTK's own event handling.
#include "platform/window_input_watch.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace platform {

struct WindowInputWatch::State {
  Display* display = nullptr;
  int xiOpcode = 0;
  Window window = 0;
  Atom stackingAtom = None;
  std::vector<Window> above;  // windows stacked above `window`, in order
  InputCallback onInput;
  StackingCallback onStacking;
  GSource* source = nullptr;

  // The x and y axes (valuators 0 and 1) of a source device: absolute or relative, and
  // the last absolute value seen.
  struct Axes {
    bool absolute[2] = {false, false};
    bool seen[2] = {false, false};
    double last[2] = {0, 0};
  };
  std::map<int, Axes> devices;  // by source device id; dropped when devices change

  Axes& axesOf(int deviceId) {
    auto found = devices.find(deviceId);
    if (found != devices.end())
      return found->second;
    Axes axes;
    int count = 0;
    if (XIDeviceInfo* info = XIQueryDevice(display, deviceId, &count)) {
      for (int i = 0; i < info->num_classes; ++i) {
        if (info->classes[i]->type != XIValuatorClass)
          continue;
        const auto* valuator = reinterpret_cast<const XIValuatorClassInfo*>(info->classes[i]);
        if (valuator->number == 0 || valuator->number == 1)
          axes.absolute[valuator->number] = valuator->mode == XIModeAbsolute;
      }
      XIFreeDeviceInfo(info);
    }
    return devices.emplace(deviceId, axes).first->second;
  }

  // Whether a raw motion moved its device's x or y axis.
  bool movedBy(const XIRawEvent& raw) {
    Axes& axes = axesOf(raw.sourceid);
    bool moved = false;
    const double* value = raw.raw_values;
    for (int bit = 0; bit < raw.valuators.mask_len * 8; ++bit) {
      if (!XIMaskIsSet(raw.valuators.mask, bit))
        continue;
      const double v = *value++;
      if (bit > 1)
        continue;  // scroll and other axes: no movement of the pointer
      if (!axes.absolute[bit]) {
        moved = moved || v != 0;
      } else {
        moved = moved || !axes.seen[bit] || v != axes.last[bit];
        axes.seen[bit] = true;
        axes.last[bit] = v;
      }
    }
    return moved;
  }

  struct FdSource {
    GSource base;
    State* state;
    gpointer tag;
  };

  ~State() {
    if (source) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    if (display)
      XCloseDisplay(display);
  }

  std::vector<Window> readAbove() const {
    std::vector<Window> result;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), stackingAtom, 0, 1 << 16, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) != Success)
      return result;
    if (data && type == XA_WINDOW && format == 32) {
      const auto* ids = reinterpret_cast<const unsigned long*>(data);
      const auto* end = ids + count;
      const auto* self = std::find(ids, end, window);
      if (self != end)
        result.assign(self + 1, end);
    }
    if (data)
      XFree(data);
    return result;
  }

  void handle(XEvent& event) {
    if (event.type == PropertyNotify) {
      if (event.xproperty.atom == stackingAtom && window) {
        std::vector<Window> now = readAbove();
        if (now != above) {
          above = std::move(now);
          if (onStacking)
            onStacking();
        }
      }
      return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != xiOpcode)
      return;
    if (!XGetEventData(display, &event.xcookie))
      return;
    if (event.xcookie.evtype == XI_HierarchyChanged || event.xcookie.evtype == XI_DeviceChanged) {
      devices.clear();
      XFreeEventData(display, &event.xcookie);
      return;
    }
    RawInput input;
    bool report = true;
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    switch (event.xcookie.evtype) {
      case XI_RawMotion:
        input.moved = movedBy(*raw);
        break;
      case XI_RawButtonPress:
        switch (raw->detail) {
          case 1:
            input.buttonsDown = kLeftButtonDown;
            break;
          case 2:
            input.buttonsDown = kMiddleButtonDown;
            break;
          case 3:
            input.buttonsDown = kRightButtonDown;
            break;
          case 8:
            input.buttonsDown = kButton4Down;
            break;
          case 9:
            input.buttonsDown = kButton5Down;
            break;
          default:
            break;  // wheel steps
        }
        break;
      case XI_RawButtonRelease:
        break;
      case XI_RawKeyPress:
      case XI_RawKeyRelease: {
        input.device = RawInput::Device::Keyboard;
        input.keyDown = event.xcookie.evtype == XI_RawKeyPress;
        input.keyCode = raw->detail;
        const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(raw->detail), 0, 0);
        input.lockToggleKey = sym == XK_Scroll_Lock || sym == XK_Num_Lock;
        break;
      }
      default:
        report = false;
    }
    input.time = raw->time;
    XFreeEventData(display, &event.xcookie);
    if (report && onInput)
      onInput(input);
  }

  static gboolean dispatch(GSource* base, GSourceFunc, gpointer) {
    State* state = reinterpret_cast<FdSource*>(base)->state;
    while (XPending(state->display)) {
      XEvent event;
      XNextEvent(state->display, &event);
      state->handle(event);
    }
    return G_SOURCE_CONTINUE;
  }
  static gboolean prepare(GSource* base, gint* timeout) {
    *timeout = -1;
    return XPending(reinterpret_cast<FdSource*>(base)->state->display) > 0;
  }
  static gboolean check(GSource* base) {
    auto* fd = reinterpret_cast<FdSource*>(base);
    return (g_source_query_unix_fd(base, fd->tag) & G_IO_IN) || XPending(fd->state->display) > 0;
  }
};

WindowInputWatch::WindowInputWatch() = default;
WindowInputWatch::~WindowInputWatch() = default;

int WindowInputWatch::start(GMainContext* context,
                            unsigned long window,
                            InputCallback onInput,
                            StackingCallback onStacking) {
  auto state = std::make_unique<State>();
  state->display = XOpenDisplay(nullptr);
  if (!state->display)
    return kInputNoDisplay;
  int event = 0, error = 0;
  int major = 2, minor = 2;  // 2.1 and later: raw events reach the root window during grabs too
  if (!XQueryExtension(state->display, "XInputExtension", &state->xiOpcode, &event, &error) ||
      XIQueryVersion(state->display, &major, &minor) != Success)
    return kInputNoXInput2;

  const Window root = DefaultRootWindow(state->display);
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask, XI_RawMotion);
  XISetMask(mask, XI_RawButtonPress);
  XISetMask(mask, XI_RawButtonRelease);
  XISetMask(mask, XI_RawKeyPress);
  XISetMask(mask, XI_RawKeyRelease);
  // Device changes, to read the axes of a changed or new device afresh.
  unsigned char changes[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(changes, XI_HierarchyChanged);
  XISetMask(changes, XI_DeviceChanged);
  XIEventMask eventMasks[] = {{XIAllMasterDevices, sizeof(mask), mask},
                              {XIAllDevices, sizeof(changes), changes}};
  if (XISelectEvents(state->display, root, eventMasks, 2) != Success)
    return kInputSelectFailed;
  XSelectInput(state->display, root, PropertyChangeMask);

  state->window = window;
  state->stackingAtom = XInternAtom(state->display, "_NET_CLIENT_LIST_STACKING", False);
  if (window)
    state->above = state->readAbove();
  state->onInput = std::move(onInput);
  state->onStacking = std::move(onStacking);
  XFlush(state->display);

  static GSourceFuncs funcs = {State::prepare, State::check, State::dispatch,
                               nullptr,        nullptr,      nullptr};
  GSource* source = g_source_new(&funcs, sizeof(State::FdSource));
  auto* fd = reinterpret_cast<State::FdSource*>(source);
  fd->state = state.get();
  fd->tag = g_source_add_unix_fd(source, ConnectionNumber(state->display), G_IO_IN);
  g_source_set_name(source, "WindowInputWatch");
  g_source_attach(source, context);
  state->source = source;
  state_ = std::move(state);
  return 0;
}

bool WindowInputWatch::cursorPosition(int& x, int& y) const {
  if (!state_)
    return false;
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned int buttons = 0;
  if (!XQueryPointer(state_->display, DefaultRootWindow(state_->display), &root, &child, &x, &y,
                     &wx, &wy, &buttons))
    return false;
  return true;
}

}  // namespace platform
