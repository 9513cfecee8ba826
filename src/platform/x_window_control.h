// Operations on one top-level X11 window through the window manager's protocols: its
// frame (Motif decorations), the functions the window manager offers for it (Motif
// functions), its outer rectangle in physical pixels, and what the window manager
// reports back (frame extents, allowed actions, state). `display` is the connection the
// window was made on (the toolkit's); calls flush it. Use on the thread that owns it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/randr_screen.h"

// Xlib types without Xlib's macros.
using XDisplay = struct _XDisplay;
using XWindowId = unsigned long;

namespace platform {

// The window manager's frame around a window's content, in physical pixels.
struct FrameExtents {
  long left = 0;
  long right = 0;
  long top = 0;
  long bottom = 0;
  bool operator==(const FrameExtents&) const = default;
};

// The frame as the window manager reports it (_NET_FRAME_EXTENTS, four CARDINALs);
// nullopt until it has. Errors of a gone window are the caller's to trap.
std::optional<FrameExtents> reportedFrameExtents(XDisplay* display, XWindowId window);

// Shows (true) or takes away (false) the window manager's frame: title bar, border and
// controls. The functions the window offers stay as they are.
void setWindowFramed(XDisplay* display, XWindowId window, bool framed);

// Takes the minimise and maximise functions (and with them their buttons and menu
// entries) from the window; its other functions stay as they were.
void removeMinimizeMaximize(XDisplay* display, XWindowId window);

// Moves the frame's top-left corner to (x, y) and sizes the window so that frame and
// content together take width x height (at least 1 x 1 content).
void moveResizeOuter(XDisplay* display, XWindowId window, const ScreenRect& outer);

// The window's outer rectangle on the root window (content plus frame extents); zeros
// when the window cannot be read.
ScreenRect outerRect(XDisplay* display, XWindowId window);
// The content rectangle on the root window.
ScreenRect contentRect(XDisplay* display, XWindowId window);
// Left, right, top, bottom of the frame as the window manager reports them (zeros
// without a frame).
std::vector<long> frameExtents(XDisplay* display, XWindowId window);

// Asks the window manager for the frame it gives the window (also before the window is
// mapped, _NET_REQUEST_FRAME_EXTENTS) and waits up to `timeoutMs` for the answer. The
// extents as frameExtents reports them afterwards (zeros without a frame).
FrameExtents requestFrameExtents(XDisplay* display, XWindowId window, int timeoutMs);

// Names of the atoms of a window's atom-list property (_NET_WM_STATE,
// _NET_WM_ALLOWED_ACTIONS, ...).
std::vector<std::string> atomListProperty(XDisplay* display,
                                          XWindowId window,
                                          const char* property);

// The window's Motif hints: flags, functions, decorations (empty when none are set).
std::vector<long> motifHints(XDisplay* display, XWindowId window);

}  // namespace platform
