// The listening sockets of the browser process's own servers (the internal-origin proxy,
// the request filter), served on TID_IO: the watch on a listening socket, its end, and
// a wait for work done on TID_IO.
#pragma once

#include <gio/gio.h>

#include <functional>

namespace engine {

// Makes the bound, listening `listener` non-blocking and watches it on `io` in a source
// named `name`: `onIncoming(listener, condition, data)` runs for waiting connections.
// Returns the attached source (the caller's reference).
GSource* watchListener(GSocket* listener,
                       const char* name,
                       GSocketSourceFunc onIncoming,
                       gpointer data,
                       GMainContext* io);

// Ends the watch and closes the socket; both are cleared (either may be null). TID_IO,
// or any thread once the IO thread has stopped.
void closeListener(GSource*& source, GSocket*& listener);

// Runs `work` on TID_IO and returns once it has run; runs it here when called on TID_IO
// or when the IO thread does not run.
void runOnIoAndWait(const std::function<void()>& work);

}  // namespace engine
