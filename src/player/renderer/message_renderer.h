// MessageRenderer: the event bus of one page context behind cef.events. The page
// registers functions per event name with on/off; native code raises an event with
// dispatchEvent, which calls every registered function in the page's context.
// TID_RENDERER only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/renderer/cef_v8_context.h"
#include "engine/renderer/cef_v8_handler.h"
#include "engine/renderer/cef_v8_value.h"

class MessageRenderer : public CefV8Handler {
 public:
  // Holds `context`, the page context in which the registered functions run.
  explicit MessageRenderer(CefRefPtr<CefV8Context> context);
  ~MessageRenderer() override;

  // Sets "on" and "off" on `events` (the cef.events object), served by `handler`.
  static void bindEvents(CefRefPtr<MessageRenderer> handler, CefRefPtr<CefV8Value> events);

  // CefV8Handler methods: "on" and "off"; false for any other name.
  bool Execute(const CefString& name,
               CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

  // Calls each function registered for `type` when the dispatch began, in order, with
  // `arguments` and no receiver; nothing when the context is no longer valid.
  void dispatchEvent(const std::string& type, const CefV8ValueList& arguments);
  // The page context went away: forgets the context and every registration.
  void onContextReleased();

 private:
  CefRefPtr<CefV8Context> context_;
  std::map<std::string, std::vector<CefRefPtr<CefV8Value>>> handlers_;

  IMPLEMENT_REFCOUNTING(MessageRenderer);
};
