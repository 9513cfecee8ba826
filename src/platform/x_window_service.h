// XWindowService: the one holder of the toolkit's X11 display connection for top-level
// windows, and what the window manager states about them: the frame it gives a window,
// whether an EWMH window manager runs, which hints it supports, and the Motif hints a
// window asks it for. The views layer's windows go through it; nothing above them
// touches Xlib for a window.
//
// Threads: the toolkit's (UI) thread only, like the connection it holds. The service
// lives as long as the process; it never closes the toolkit's connection.
#pragma once

#include <optional>
#include <vector>

#include "platform/x_window_control.h"

namespace platform {

class XWindowService {
 public:
  // The service of the toolkit's default display; null when there is none or it is no
  // X11 display.
  static XWindowService* get();

  // The connection (the toolkit's own).
  XDisplay* display() const { return display_; }

  // The frame as the window manager reports it; nullopt until it has (or when the window
  // is gone).
  std::optional<FrameExtents> frameExtents(XWindowId window);
  // Asks the window manager to report the frame of a window it has not mapped yet, when
  // it supports the request; returns at once (the answer is a property change).
  void requestFrameExtents(XWindowId window);
  // Asks for the frame (also of a mapped window, whether or not the window manager lists
  // the request) and waits up to `timeoutMs` for the answer (blocks the thread, leaves
  // the toolkit's event queue alone). The frame afterwards; zeros without one.
  FrameExtents awaitFrameExtents(XWindowId window, int timeoutMs);

  // True when the running window manager lists the hint (an atom name such as
  // "_NET_FRAME_EXTENTS") in _NET_SUPPORTED.
  bool supportsNetWmHint(const char* hint);
  // True when an EWMH window manager runs: the root window's _NET_SUPPORTING_WM_CHECK
  // names a window that names itself (a stale root property counts as none).
  bool windowManagerRunning();

  // The window's Motif hints (flags, functions, decorations; empty when none are set),
  // its frame shown or taken away, its minimise and maximise functions taken away.
  std::vector<long> motifHints(XWindowId window);
  void setFramed(XWindowId window, bool framed);
  void removeMinimizeMaximize(XWindowId window);

 private:
  explicit XWindowService(XDisplay* display) : display_(display) {}

  XDisplay* display_;
};

}  // namespace platform
