// The mouse cursor over the process's own windows: a display counter, and a blank cursor
// on every top-level GTK window of the process (and each of its child windows) while the
// counter is below zero.
//
// Threads: the GTK UI thread only.
#pragma once

namespace platform {

// Adds 1 (`show` true) or -1 to the process's cursor display counter and returns the new
// value. The cursor is hidden over the process's windows while the counter is below 0
// and shown again once it reaches 0. Without an open GDK display it only counts.
int showCursor(bool show);

}  // namespace platform
