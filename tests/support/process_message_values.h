// Process messages and values made by tests that play one side of the player's
// messages.
#pragma once

#include <string>
#include <vector>

#include "engine/cef_process_message.h"
#include "engine/cef_values.h"

namespace velkor::test {

// The message `name` whose arguments are `values`.
inline CefRefPtr<CefProcessMessage> message(const std::string& name,
                                            const std::vector<CefRefPtr<CefValue>>& values) {
  CefRefPtr<CefProcessMessage> made = CefProcessMessage::Create(name);
  for (size_t i = 0; i < values.size(); ++i)
    made->GetArgumentList()->SetValue(i, values[i]);
  return made;
}

inline CefRefPtr<CefValue> intValue(int value) {
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetInt(value);
  return v;
}

inline CefRefPtr<CefValue> stringValue(const std::string& value) {
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetString(value);
  return v;
}

// The request id a page's request carries first.
inline int idOf(CefRefPtr<CefProcessMessage> request) {
  return request->GetArgumentList()->GetInt(0);
}

}  // namespace velkor::test
