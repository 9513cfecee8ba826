// CefProcessMessage: a named list of values sent between the browser process and a
// web process through a frame (CefFrame::SendProcessMessage). A message is filled on
// one thread and handed over whole; it is not shared between threads while in use.
#pragma once

#include "engine/cef_ref.h"
#include "engine/cef_string.h"
#include "engine/cef_values.h"

// The process a message is sent to.
enum CefProcessId {
  PID_BROWSER = 0,
  PID_RENDERER = 1,
};

class CefProcessMessage : public virtual CefBaseRefCounted {
 public:
  // A new message named `name` with an empty, writable argument list.
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  // False once the message has been sent (its content has been handed over).
  bool IsValid() const { return valid_; }
  // A new message with the same name and a deep copy of the arguments.
  CefRefPtr<CefProcessMessage> Copy() const;
  CefString GetName() const { return name_; }
  // The arguments; the same list object on every call.
  CefRefPtr<CefListValue> GetArgumentList() const { return arguments_; }

  // Engine-internal: marks the message as sent.
  void invalidate() { valid_ = false; }

 private:
  CefProcessMessage(const CefString& name, CefRefPtr<CefListValue> arguments);

  CefString name_;
  CefRefPtr<CefListValue> arguments_;
  bool valid_ = true;

  IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
