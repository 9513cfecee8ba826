// Member functions of a counted object as completions of GIO asynchronous calls: pass
// `gioCompletion<&T::method>` as the GAsyncReadyCallback and `holdForCall(this)` as its
// user data. The reference taken for the call keeps the object alive until the
// completion has run; the completion runs on the thread whose main context started the
// call. writeAllFinished finishes their write-all calls.
#pragma once

#include <gio/gio.h>

#include "engine/cef_ref.h"

namespace engine {

template <class T>
gpointer holdForCall(T* object) {
  object->AddRef();
  return object;
}

template <auto Method>
struct GioCompletion;

template <class T, void (T::*Method)(GObject*, GAsyncResult*)>
struct GioCompletion<Method> {
  static void run(GObject* source, GAsyncResult* result, gpointer self) {
    CefRefPtr<T> object(static_cast<T*>(self));
    object->Release();  // the reference held for the call
    (object.get()->*Method)(source, result);
  }
};

template <auto Method>
constexpr GAsyncReadyCallback gioCompletion = &GioCompletion<Method>::run;

// Finishes a g_output_stream_write_all_async call: true when all of it was written.
// Why it failed does not matter to the callers (a cancelled or broken connection).
inline bool writeAllFinished(GObject* source, GAsyncResult* result) {
  return g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
}

}  // namespace engine
