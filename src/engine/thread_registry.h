// Engine-internal: which GLib main context runs each CefThreadId. The engine's start-up
// code binds TID_UI (browser process) or TID_RENDERER (web process) to the main context
// its thread runs, and starts the I/O thread, which binds TID_IO itself. Until a binding
// exists and after it ends, posts to that id fail. All functions are thread-safe.
#pragma once

#include <glib.h>

#include "engine/cef_task.h"

namespace engine {

// Binds `threadId` to `context` (taking a reference) and the calling thread as the one
// that runs it: CefCurrentlyOn(threadId) is true there only. Call on the thread that
// iterates `context` (for TID_UI normally g_main_context_default()). False when the id
// is already bound or `context` is null.
bool bindThread(CefThreadId threadId, GMainContext* context);

// Ends the binding of `threadId`: later posts fail, tasks not yet run are dropped unrun
// (their references are released on the calling thread). A task running at that moment
// completes. Nothing happens when the id is not bound. Never call it from a task of
// another id's thread while that id is being stopped.
void unbindThread(CefThreadId threadId);

// The context bound to `threadId` with a new reference (release it with
// g_main_context_unref), or null when the id is not bound. Lets engine code attach its
// own GLib sources (sockets, HTTP sessions) to that thread.
GMainContext* threadContext(CefThreadId threadId);

// A function that every thread the engine starts (the I/O thread) runs first, before
// anything else happens on it; the programs give such threads what their crash handler
// needs there. Null for none. Set it before the engine starts its threads.
void setThreadStartHook(void (*hook)());

// Starts the I/O thread: a new thread iterating its own GMainContext, bound as TID_IO
// before this returns. True when it runs (also when it already ran). Call from the
// engine's start-up code, not from the I/O thread.
bool startIoThread();

// Unbinds TID_IO (tasks not yet run are dropped), quits the I/O thread's loop and waits
// for the thread to end. Nothing happens when it does not run. Must not be called on the
// I/O thread itself.
void stopIoThread();

}  // namespace engine
