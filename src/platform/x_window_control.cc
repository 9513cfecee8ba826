// Motif hints are the property _MOTIF_WM_HINTS of five longs: flags, functions,
// decorations, input mode, status. Window managers reread it when it changes.
#include "platform/x_window_control.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

namespace platform {
namespace {

constexpr long kHintsFunctions = 1L << 0;
constexpr long kHintsDecorations = 1L << 1;
constexpr long kFuncAll = 1L << 0;
constexpr long kFuncResize = 1L << 1;
constexpr long kFuncMove = 1L << 2;
constexpr long kFuncMinimize = 1L << 3;
constexpr long kFuncMaximize = 1L << 4;
constexpr long kFuncClose = 1L << 5;
constexpr long kFuncEvery = kFuncResize | kFuncMove | kFuncMinimize | kFuncMaximize | kFuncClose;
constexpr long kDecorAll = 1L << 0;

std::vector<long> readLongs(Display* display, Window window, const char* property, long count) {
  std::vector<long> values;
  Atom atom = XInternAtom(display, property, False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom, 0, count, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) == Success &&
      data) {
    if (format == 32) {
      const long* longs = reinterpret_cast<const long*>(data);
      values.assign(longs, longs + items);
    }
    XFree(data);
  }
  return values;
}

void writeMotifHints(Display* display, Window window, std::vector<long> hints) {
  hints.resize(5, 0);
  Atom atom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(display, window, atom, atom, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(hints.data()), 5);
  XFlush(display);
}

// The functions the hints give, as explicit bits (the "all" form names those taken).
long explicitFunctions(const std::vector<long>& hints) {
  if (hints.size() < 2 || !(hints[0] & kHintsFunctions)) {
    return kFuncEvery;
  }
  return (hints[1] & kFuncAll) ? (kFuncEvery & ~hints[1]) : (hints[1] & kFuncEvery);
}

}  // namespace

std::vector<long> motifHints(Display* display, Window window) {
  return readLongs(display, window, "_MOTIF_WM_HINTS", 5);
}

void setWindowFramed(Display* display, Window window, bool framed) {
  std::vector<long> hints = motifHints(display, window);
  hints.resize(5, 0);
  hints[0] |= kHintsDecorations;
  hints[2] = framed ? kDecorAll : 0;
  writeMotifHints(display, window, hints);
}

void removeMinimizeMaximize(Display* display, Window window) {
  std::vector<long> hints = motifHints(display, window);
  long functions = explicitFunctions(hints) & ~(kFuncMinimize | kFuncMaximize);
  hints.resize(5, 0);
  hints[0] |= kHintsFunctions;
  // Window managers read the explicit form most reliably, so the "all" bit is not used.
  hints[1] = functions;
  writeMotifHints(display, window, hints);
}

std::optional<FrameExtents> reportedFrameExtents(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  int status =
      XGetWindowProperty(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4,
                         False, XA_CARDINAL, &type, &format, &count, &after, &data);
  std::unique_ptr<unsigned char, int (*)(void*)> hold(data, XFree);
  if (status != Success || type != XA_CARDINAL || format != 32 || count != 4) {
    return std::nullopt;
  }
  // Left, right, top, bottom, as longs.
  const long* values = reinterpret_cast<const long*>(data);
  return FrameExtents{values[0], values[1], values[2], values[3]};
}

std::vector<long> frameExtents(Display* display, Window window) {
  FrameExtents frame = reportedFrameExtents(display, window).value_or(FrameExtents{});
  return {frame.left, frame.right, frame.top, frame.bottom};
}

void moveResizeOuter(Display* display, Window window, const ScreenRect& outer) {
  FrameExtents frame = reportedFrameExtents(display, window).value_or(FrameExtents{});
  long width = std::max(1L, outer.width - frame.left - frame.right);
  long height = std::max(1L, outer.height - frame.top - frame.bottom);
  // With north-west gravity the window manager puts the frame's corner at (x, y).
  XMoveResizeWindow(display, window, outer.x, outer.y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  XFlush(display);
}

ScreenRect contentRect(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) {
    return {};
  }
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

ScreenRect outerRect(Display* display, Window window) {
  ScreenRect content = contentRect(display, window);
  if (content.width == 0) {
    return content;
  }
  FrameExtents frame = reportedFrameExtents(display, window).value_or(FrameExtents{});
  return {static_cast<int32_t>(content.x - frame.left), static_cast<int32_t>(content.y - frame.top),
          static_cast<int32_t>(content.width + frame.left + frame.right),
          static_cast<int32_t>(content.height + frame.top + frame.bottom)};
}

FrameExtents requestFrameExtents(Display* display, Window window, int timeoutMs) {
  std::optional<FrameExtents> before = reportedFrameExtents(display, window);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  event.xclient.format = 32;
  Window root = DefaultRootWindow(display);
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  // The answer is a property change; polled so that the toolkit's event queue is left alone.
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    XSync(display, False);
    std::optional<FrameExtents> now = reportedFrameExtents(display, window);
    if (now && now != before) {
      return *now;
    }
    if (now && before && waited >= 50) {
      return *now;  // already known and unchanged
    }
    usleep(10000);
  }
  return reportedFrameExtents(display, window).value_or(FrameExtents{});
}

std::vector<std::string> atomListProperty(Display* display, Window window, const char* property) {
  std::vector<std::string> names;
  for (long atom : readLongs(display, window, property, 64)) {
    char* name = XGetAtomName(display, static_cast<Atom>(atom));
    if (name) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  return names;
}

}  // namespace platform
