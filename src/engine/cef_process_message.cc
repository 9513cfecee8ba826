// Process messages: a name and an argument list owned by the message.
#include "engine/cef_process_message.h"

CefProcessMessage::CefProcessMessage(const CefString& name, CefRefPtr<CefListValue> arguments)
    : name_(name), arguments_(std::move(arguments)) {}

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new CefProcessMessage(name, CefListValue::Create());
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const {
  return new CefProcessMessage(name_, arguments_->Copy());
}
