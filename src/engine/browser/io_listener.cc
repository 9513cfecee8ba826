/*
 * Attaches a GLib watch to a listening socket, takes both down again, and runs a function on the
 * IO thread while the caller waits.
 */
#include "engine/browser/io_listener.h"

#include <future>
#include <memory>

#include "engine/cef_task.h"

namespace engine {

GSource* watchListener(GSocket* listener,
                       const char* name,
                       GSocketSourceFunc onIncoming,
                       gpointer data,
                       GMainContext* io) {
  g_socket_set_blocking(listener, FALSE);
  GSource* source = g_socket_create_source(listener, G_IO_IN, nullptr);
  g_source_set_name(source, name);
  g_source_set_callback(source, G_SOURCE_FUNC(onIncoming), data, nullptr);
  g_source_attach(source, io);
  return source;
}

void closeListener(GSource*& source, GSocket*& listener) {
  if (source) {
    // Destroying detaches the source from its context; the unref then drops the reference that
    // watchListener returned.
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
  }
  if (listener) {
    g_socket_close(listener, nullptr);
    g_clear_object(&listener);
  }
}

void runOnIoAndWait(const std::function<void()>& work) {
  // Waiting here for a task queued to this same thread would block for ever, so the work runs
  // directly.
  if (CefCurrentlyOn(TID_IO)) {
    work();
    return;
  }
  // Shared because std::function needs a copyable closure.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  if (!CefPostTask(TID_IO, [work, done] {
        work();
        done->set_value();
      })) {
    // The IO thread is gone, so nothing else touches what the work touches.
    work();
    return;
  }
  finished.wait();
}

}  // namespace engine
