// CefV8Value: one JavaScript value, over JavaScriptCore. Primitives (undefined, null,
// booleans, numbers, strings) are held as plain C++ values and usable anywhere;
// objects, arrays, functions and promises belong to the context that made them and
// turn invalid (IsValid false, every operation a no-op) when it is released. Create
// objects inside an entered context (CefV8Context::Enter, a handler call, or
// OnContextCreated). TID_RENDERER only.
#pragma once

#include <jsc/jsc.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cef_ref.h"
#include "engine/cef_string.h"
#include "engine/renderer/cef_v8_handler.h"

class CefV8Context;

enum cef_v8_propertyattribute_t {
  V8_PROPERTY_ATTRIBUTE_NONE = 0,
  V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
  V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
  V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
};
using PropertyAttribute = cef_v8_propertyattribute_t;

class CefV8Value : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefV8Value> CreateUndefined();
  static CefRefPtr<CefV8Value> CreateNull();
  static CefRefPtr<CefV8Value> CreateBool(bool value);
  static CefRefPtr<CefV8Value> CreateInt(int32_t value);
  static CefRefPtr<CefV8Value> CreateUInt(uint32_t value);
  static CefRefPtr<CefV8Value> CreateDouble(double value);
  static CefRefPtr<CefV8Value> CreateString(const CefString& value);
  // The same from UTF-8 text that the caller gives up (moved in, not copied: long texts).
  static CefRefPtr<CefV8Value> CreateStringFromUtf8(std::string utf8);
  // A plain object in the current context (no accessor or interceptor is supported);
  // null outside a context.
  static CefRefPtr<CefV8Value> CreateObject(std::nullptr_t accessor = nullptr,
                                            std::nullptr_t interceptor = nullptr);
  // An array of `length` empty slots in the current context; null outside a context.
  static CefRefPtr<CefV8Value> CreateArray(int length);
  // A function named `name` whose calls go to `handler`; null outside a context.
  static CefRefPtr<CefV8Value> CreateFunction(const CefString& name,
                                              CefRefPtr<CefV8Handler> handler);
  // A pending promise of the current context, settled with ResolvePromise or
  // RejectPromise; null outside a context.
  static CefRefPtr<CefV8Value> CreatePromise();

  // False for an object value whose context has been released.
  bool IsValid();
  bool IsUndefined();
  bool IsNull();
  bool IsBool();
  // A number with an integral value in the signed 32-bit range.
  bool IsInt();
  // A number with an integral value in the unsigned 32-bit range.
  bool IsUInt();
  // Any number.
  bool IsDouble();
  bool IsString();
  // Any object, arrays, functions and promises included.
  bool IsObject();
  bool IsArray();
  bool IsFunction();
  bool IsPromise();
  // True when both stand for the same JavaScript value (the same object, or equal
  // primitives).
  bool IsSame(CefRefPtr<CefV8Value> that);

  // The primitive's value converted as JavaScript would (ToBoolean, ToInt32, ToUint32,
  // ToNumber, ToString); for objects false, 0 and the empty text.
  bool GetBoolValue();
  int32_t GetIntValue();
  uint32_t GetUIntValue();
  double GetDoubleValue();
  CefString GetStringValue();

  // Properties of an object value; calls on other values, or on invalid ones, fail
  // (false, null, nothing).
  bool HasValue(const CefString& key);
  bool HasValue(int index);
  bool DeleteValue(const CefString& key);
  bool DeleteValue(int index);
  CefRefPtr<CefV8Value> GetValue(const CefString& key);
  CefRefPtr<CefV8Value> GetValue(int index);
  bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute);
  bool SetValue(int index, CefRefPtr<CefV8Value> value);
  // The enumerable property names, prototype chain included.
  bool GetKeys(std::vector<CefString>& keys);
  // The array's length; 0 for other values.
  int GetArrayLength();
  // The name given to CreateFunction, or the function's name property.
  CefString GetFunctionName();
  // The handler of a function made by CreateFunction, else null.
  CefRefPtr<CefV8Handler> GetFunctionHandler();

  // Calls the function with `object` as `this` (undefined when null) in the current
  // context; null when this is not a valid function, no context is current, or the
  // call threw.
  CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                        const CefV8ValueList& arguments);
  // The same, with `context` entered for the call; null when it is not valid.
  CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                   CefRefPtr<CefV8Value> object,
                                                   const CefV8ValueList& arguments);

  // Settles a promise made by CreatePromise: resolved with `value` (undefined when
  // null), or rejected with an Error whose message is `errorMessage`. False when this
  // is no such promise or its context is released; settling twice has no effect.
  bool ResolvePromise(CefRefPtr<CefV8Value> value);
  bool RejectPromise(const CefString& errorMessage);

  // Engine-internal: wraps `value` of `context` (taking a reference).
  static CefRefPtr<CefV8Value> wrap(CefRefPtr<CefV8Context> context, JSCValue* value);
  // Engine-internal: the same for a value known to be an object.
  static CefRefPtr<CefV8Value> wrapObject(CefRefPtr<CefV8Context> context, JSCValue* value);
  // Engine-internal: the value as a new JSCValue reference in `context`, or null when
  // it belongs to a released context.
  JSCValue* toJsc(JSCContext* context);

  ~CefV8Value() override;

 private:
  enum class Kind { Undefined, Null, Bool, Number, String, Js };
  explicit CefV8Value(Kind kind) : kind_(kind) {}
  bool liveObject();

  Kind kind_;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  JSCValue* value_ = nullptr;  // owned; Kind::Js only
  CefRefPtr<CefV8Context> context_;
  JSCValue* resolve_ = nullptr;      // owned; promises made by CreatePromise
  JSCValue* reject_ = nullptr;       // owned
  CefRefPtr<CefV8Handler> handler_;  // functions made by CreateFunction
  std::string functionName_;

  IMPLEMENT_REFCOUNTING(CefV8Value);
};
