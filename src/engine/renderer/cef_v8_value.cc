// V8 values over JavaScriptCore's GLib API. Native functions are JSC variadic
// functions wrapped by the context's kWrap helper, which passes the receiver as the
// first argument. Everything that touches an object first checks that its context
// still lives, so values kept from a released page do nothing.
#include "engine/renderer/cef_v8_value.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "engine/engine_log.h"
#include "engine/renderer/cef_v8_context.h"

namespace {

// What a native function's JSC closure holds.
struct NativeFunction {
  // Owned by the closure, so the handler lives as long as the script can still call the function.
  CefRefPtr<CefV8Handler> handler;
  std::string name;
  // Keeps the context object, not its page: after release() the pointer stays good and callNative
  // can ask IsValid().
  CefRefPtr<CefV8Context> context;
};

// The destroy notify given to JavaScriptCore with the closure; it drops the handler and context
// references.
void deleteNativeFunction(gpointer data) {
  delete static_cast<NativeFunction*>(data);
}

// True when `text` holds ASCII characters other than zero only (valid UTF-8 at once),
// tested a word at a time.
bool plainAscii(std::string_view text) {
  // One copy per byte: kLow is the value 1 in each byte, kHigh the top bit of each byte.
  constexpr uint64_t kLow = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  size_t at = 0;
  for (; at + sizeof(uint64_t) <= text.size(); at += sizeof(uint64_t)) {
    uint64_t word;
    // Copied instead of read through a cast pointer, since the text need not be aligned for a
    // 64-bit read.
    std::memcpy(&word, text.data() + at, sizeof word);
    // The first test finds a byte of 0x80 or more, the second a zero byte: 0x00 - 1 borrows to
    // 0xFF, whose top bit survives the mask, while 0x41 - 1 is 0x40 and leaves none. A borrow may
    // also mark the byte above a zero, but the word is refused then anyway.
    if ((word & kHigh) || ((word - kLow) & ~word & kHigh))
      return false;
  }
  // The rest that does not fill a word: 13 bytes are one word and then 5 single bytes.
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == 0 || c >= 0x80)
      return false;
  }
  return true;
}

// A page string of the whole of `utf8`: zero characters stay characters (a C string
// would end there) and each ill-formed sequence becomes U+FFFD (JavaScriptCore would
// turn the whole text into an empty string).
JSCValue* newJscString(JSCContext* context, const std::string& utf8) {
  const char* end = nullptr;
  // Given a length, g_utf8_validate refuses text with a zero byte, so such text takes the longer
  // way below even when it is otherwise well formed.
  if (plainAscii(utf8) || (g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), &end) &&
                           end == utf8.data() + utf8.size())) {
    // From bytes: JavaScriptCore takes ASCII text as it is, where a C string would go
    // through a UTF-16 buffer first (long texts such as the diagnostics).
    g_autoptr(GBytes) bytes = g_bytes_new_static(utf8.data(), utf8.size());
    return jsc_value_new_string_from_bytes(context, bytes);
  }
  // The trip through UTF-16 and back does the repair. `whole` must outlive the bytes object, which
  // borrows its buffer instead of copying it.
  const std::string whole = CefString(CefString(utf8).ToString16()).ToString();
  g_autoptr(GBytes) bytes = g_bytes_new_static(whole.data(), whole.size());
  return jsc_value_new_string_from_bytes(context, bytes);
}

JSCValue* undefinedIn(JSCContext* context) {
  return jsc_value_new_undefined(context);
}

// Entry point for script calls. The kWrap function passes its receiver first, so f(1, 2) arrives
// as three arguments: the receiver, 1 and 2. Returns a new reference, which JavaScriptCore takes
// over.
JSCValue* callNative(GPtrArray* args, gpointer data) {
  auto* native = static_cast<NativeFunction*>(data);
  JSCContext* current = jsc_context_get_current();
  // The page may have been released while script still holds the function; the handler is not run
  // then and the call yields undefined.
  if (!native->context->IsValid() || !current)
    return current ? undefinedIn(current) : nullptr;
  CefRefPtr<CefV8Context> context = native->context;
  CefRefPtr<CefV8Value> receiver;
  CefV8ValueList arguments;
  // The wrapper is not strict, so its receiver (argument 0) is always an object.
  arguments.reserve(args->len);
  for (guint i = 0; i < args->len; ++i) {
    auto* value = static_cast<JSCValue*>(g_ptr_array_index(args, i));
    // The receiver is known to be an object, so wrapObject saves the type tests that wrap() makes.
    if (i == 0)
      receiver = CefV8Value::wrapObject(context, value);
    else
      arguments.push_back(CefV8Value::wrap(context, value));
  }
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  bool handled = false;
  // While the handler runs, GetCurrentContext() gives the function's own context, which the Create
  // methods for objects, arrays, functions and promises need.
  CefV8Context::push(context);
  // A C++ exception must not unwind through JavaScriptCore's frames, so it ends here and the
  // script gets undefined.
  try {
    handled = native->handler->Execute(native->name, receiver, arguments, retval, exception);
  } catch (...) {
    ENGINE_LOG(ERROR) << "[CefV8Value] handler of " << native->name << " threw";
    handled = false;
  }
  // Placed after the catch so the stack is balanced on both paths.
  CefV8Context::pop();
  // An exception text wins over a result: with both set, the script sees the throw and `retval` is
  // dropped.
  if (!exception.empty()) {
    jsc_context_throw(current, exception.c_str());
    return undefinedIn(current);
  }
  if (handled && retval) {
    // toJsc gives null for an object of a released page; the call then returns undefined like one
    // without a result.
    if (JSCValue* result = retval->toJsc(current))
      return result;
  }
  return undefinedIn(current);
}

// The whole text of a page string as UTF-8. JavaScriptCore's own conversions end at a
// NUL or at a lone surrogate; here NULs are kept and lone surrogates become U+FFFD.
std::string stringText(const CefRefPtr<CefV8Context>& context, JSCValue* value) {
  // Without a live context there is no helper, and the text is taken from `value` directly.
  JSCValue* helper =
      context && context->IsValid() ? context->helper(CefV8Context::kWellFormed) : nullptr;
  g_autoptr(JSCValue) wellFormed =
      helper ? jsc_value_function_call(helper, JSC_TYPE_VALUE, value, G_TYPE_NONE) : nullptr;
  // A failed helper call must not leave an exception for the page's script or for the next check.
  if (helper)
    jsc_context_clear_exception(context->jsc());
  JSCValue* source = wellFormed && jsc_value_is_string(wellFormed) ? wellFormed : value;
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(source);
  // The size comes from the bytes object and not from a terminator, which is how zero characters
  // survive.
  gsize size = 0;
  const void* data = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
  return data ? std::string(static_cast<const char*>(data), size) : std::string();
}

// True for 3.0 and -0.0, false for 3.5, NaN and the infinities. Does not limit the range; callers
// do that.
bool isIntegral(double value) {
  return std::isfinite(value) && std::trunc(value) == value;
}

}  // namespace

// The three pointers are owned references. A primitive has none of them, and resolve_ and reject_
// are set by CreatePromise alone.
CefV8Value::~CefV8Value() {
  if (value_)
    g_object_unref(value_);
  if (resolve_)
    g_object_unref(resolve_);
  if (reject_)
    g_object_unref(reject_);
}

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
  return new CefV8Value(Kind::Undefined);
}

CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
  return new CefV8Value(Kind::Null);
}

CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Kind::Bool);
  v->bool_ = value;
  return v;
}

// Each int32_t and uint32_t fits a double exactly, so nothing is lost. How a number was made is
// not kept: CreateUInt(3) also passes IsInt.
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) {
  return CreateDouble(value);
}

CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) {
  return CreateDouble(value);
}

CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Kind::Number);
  v->number_ = value;
  return v;
}

// Like the other primitives, a string needs no entered context: it stays in C++ until toJsc makes
// a page value of it.
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Kind::String);
  v->string_ = value.ToString();
  return v;
}

// Takes the bytes over without checking them; newJscString repairs ill-formed sequences when the
// value goes to a page.
CefRefPtr<CefV8Value> CefV8Value::CreateStringFromUtf8(std::string utf8) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Kind::String);
  v->string_ = std::move(utf8);
  return v;
}

// Makes the object in the entered context, so the result is null outside a native call or an
// Enter/Exit pair.
CefRefPtr<CefV8Value> CefV8Value::CreateObject(std::nullptr_t, std::nullptr_t) {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context || !context->IsValid())
    return nullptr;
  g_autoptr(JSCValue) object = jsc_value_new_object(context->jsc(), nullptr, nullptr);
  return wrap(context, object);
}

CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context || !context->IsValid())
    return nullptr;
  g_autoptr(JSCValue) array = jsc_value_new_array(context->jsc(), G_TYPE_NONE);
  // Setting the length adds no elements: CreateArray(3) has length 3 and reads as undefined at 0,
  // 1 and 2. Zero or a negative length leaves the array empty.
  if (length > 0) {
    g_autoptr(JSCValue) size = jsc_value_new_number(context->jsc(), length);
    jsc_value_object_set_property(array, "length", size);
  }
  return wrap(context, array);
}

// Builds two functions: a native one that runs callNative, and the kWrap function around it that
// script sees. The second exists to hand over `this`, which a JSC variadic callback is not given.
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name,
                                                 CefRefPtr<CefV8Handler> handler) {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context || !context->IsValid() || !handler)
    return nullptr;
  JSCContext* jsc = context->jsc();
  // Ownership passes to the native function below, which frees it through deleteNativeFunction.
  auto* data = new NativeFunction{handler, name.ToString(), context};
  g_autoptr(JSCValue) function = nullptr;
  {
    g_autoptr(JSCValue) native = jsc_value_new_function_variadic(
        jsc, nullptr, G_CALLBACK(callNative), data, deleteNativeFunction, JSC_TYPE_VALUE);
    g_autoptr(JSCValue) jsName = jsc_value_new_string(jsc, name.c_str());
    // The wrapper's closure keeps `native` alive in the page, so the reference held here may go at
    // the end of the block.
    function = jsc_value_function_call(context->helper(CefV8Context::kWrap), JSC_TYPE_VALUE, native,
                                       JSC_TYPE_VALUE, jsName, G_TYPE_NONE);
  }
  if (!function)
    return nullptr;
  CefRefPtr<CefV8Value> v = wrap(context, function);
  // Remembered on this CefV8Value, not in the page: the same function read back with GetValue is a
  // new wrapper without a handler.
  v->handler_ = handler;
  v->functionName_ = name.ToString();
  return v;
}

// The kPromise helper returns [promise, resolve, reject]. The first becomes the value and the
// other two stay beside it for ResolvePromise and RejectPromise.
CefRefPtr<CefV8Value> CefV8Value::CreatePromise() {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context || !context->IsValid())
    return nullptr;
  g_autoptr(JSCValue) parts =
      jsc_value_function_call(context->helper(CefV8Context::kPromise), G_TYPE_NONE);
  if (!parts)
    return nullptr;
  CefRefPtr<CefV8Value> v;
  {
    g_autoptr(JSCValue) promise = jsc_value_object_get_property_at_index(parts, 0);
    v = wrap(context, promise);
  }
  // These owned references live on this wrapper alone. Another wrapper of the same promise, such
  // as one read back from the page, cannot settle it.
  v->resolve_ = jsc_value_object_get_property_at_index(parts, 1);
  v->reject_ = jsc_value_object_get_property_at_index(parts, 2);
  return v;
}

// Strings, numbers, booleans, null and undefined are copied out and no longer depend on the page;
// objects keep a reference and the context. A null pointer counts as undefined, so the result is
// never null.
CefRefPtr<CefV8Value> CefV8Value::wrap(CefRefPtr<CefV8Context> context, JSCValue* value) {
  // Every test takes JavaScriptCore's lock: the common kinds go first.
  if (!value)
    return CreateUndefined();
  if (jsc_value_is_string(value))
    return CreateString(stringText(context, value));
  if (jsc_value_is_number(value))
    return CreateDouble(jsc_value_to_double(value));
  if (jsc_value_is_object(value))
    return wrapObject(std::move(context), value);
  if (jsc_value_is_boolean(value))
    return CreateBool(jsc_value_to_boolean(value));
  if (jsc_value_is_null(value))
    return CreateNull();
  if (jsc_value_is_undefined(value))
    return CreateUndefined();
  // Symbols and big integers: kept as they are, none of the Is* tests holds.
  return wrapObject(std::move(context), value);
}

// Adds its own reference, so the caller still has to drop the one it holds. Makes no type test.
CefRefPtr<CefV8Value> CefV8Value::wrapObject(CefRefPtr<CefV8Context> context, JSCValue* value) {
  CefRefPtr<CefV8Value> v = new CefV8Value(Kind::Js);
  v->value_ = JSC_VALUE(g_object_ref(value));
  v->context_ = std::move(context);
  return v;
}

// Returns a new reference that the caller must drop or pass on, or null for an object whose
// context was released. Primitives are made in `context`; an object is returned as it is,
// whichever context it came from.
JSCValue* CefV8Value::toJsc(JSCContext* context) {
  switch (kind_) {
    case Kind::Undefined:
      return jsc_value_new_undefined(context);
    case Kind::Null:
      return jsc_value_new_null(context);
    case Kind::Bool:
      return jsc_value_new_boolean(context, bool_);
    case Kind::Number:
      return jsc_value_new_number(context, number_);
    case Kind::String:
      return newJscString(context, string_);
    case Kind::Js:
      return liveObject() ? JSC_VALUE(g_object_ref(value_)) : nullptr;
  }
  return nullptr;
}

// The gate for whatever touches value_. The reference outlives the page, so a non-null value_
// alone does not show that the object may be used.
bool CefV8Value::liveObject() {
  return kind_ == Kind::Js && value_ && context_ && context_->IsValid();
}

// Primitives stay valid after their page is gone, since they hold no page object.
bool CefV8Value::IsValid() {
  return kind_ != Kind::Js || liveObject();
}

bool CefV8Value::IsUndefined() {
  return kind_ == Kind::Undefined;
}

bool CefV8Value::IsNull() {
  return kind_ == Kind::Null;
}

bool CefV8Value::IsBool() {
  return kind_ == Kind::Bool;
}

// Decided by value: 3.0 is an int, 3.5 and 2147483648 are not, though the latter passes IsUInt.
bool CefV8Value::IsInt() {
  return kind_ == Kind::Number && isIntegral(number_) &&
         number_ >= std::numeric_limits<int32_t>::min() &&
         number_ <= std::numeric_limits<int32_t>::max();
}

bool CefV8Value::IsUInt() {
  return kind_ == Kind::Number && isIntegral(number_) && number_ >= 0 &&
         number_ <= std::numeric_limits<uint32_t>::max();
}

// True for whole numbers too, so a caller that tells the kinds apart must ask IsInt or IsUInt
// first.
bool CefV8Value::IsDouble() {
  return kind_ == Kind::Number;
}

bool CefV8Value::IsString() {
  return kind_ == Kind::String;
}

bool CefV8Value::IsObject() {
  return liveObject() && jsc_value_is_object(value_);
}

bool CefV8Value::IsArray() {
  return liveObject() && jsc_value_is_array(value_);
}

bool CefV8Value::IsFunction() {
  return liveObject() && jsc_value_is_function(value_);
}

// An instance test, so objects of classes derived from Promise count as well.
bool CefV8Value::IsPromise() {
  return liveObject() && jsc_value_is_object(value_) &&
         jsc_value_object_is_instance_of(value_, "Promise");
}

// Primitives compare by value and kinds are never converted: the number 1 is not the same as the
// string "1".
bool CefV8Value::IsSame(CefRefPtr<CefV8Value> that) {
  if (!that || that->kind_ != kind_)
    return false;
  switch (kind_) {
    case Kind::Undefined:
    case Kind::Null:
      return true;
    case Kind::Bool:
      return bool_ == that->bool_;
    case Kind::Number:
      // Plain double comparison: NaN is not the same as itself, while 0 and -0 are the same.
      return number_ == that->number_;
    case Kind::String:
      return string_ == that->string_;
    case Kind::Js:
      // Compares the JSCValue pointers, and both contexts must still live: two values of released
      // pages are not the same even when they share a pointer.
      return liveObject() && that->liveObject() && value_ == that->value_;
  }
  return false;
}

// As in script, 0, NaN and the empty string are false and the string "0" is true. Objects give
// false here, as null and undefined do.
bool CefV8Value::GetBoolValue() {
  switch (kind_) {
    case Kind::Bool:
      return bool_;
    case Kind::Number:
      return number_ != 0 && !std::isnan(number_);
    case Kind::String:
      return !string_.empty();
    default:
      return false;
  }
}

// Keeps the low 32 bits and reads them as signed: 3000000000 gives -1294967296, and -1 comes back
// as -1.
int32_t CefV8Value::GetIntValue() {
  return static_cast<int32_t>(GetUIntValue());
}

uint32_t CefV8Value::GetUIntValue() {
  double number = GetDoubleValue();
  // fmod of an infinity is NaN, and converting that to an integer is undefined, so NaN and the
  // infinities give 0 first.
  if (!std::isfinite(number))
    return 0;
  // ToUint32: the integral part modulo 2^32.
  double wrapped = std::fmod(std::trunc(number), 4294967296.0);
  // fmod keeps the sign of its input: -1.5 truncates to -1, stays -1 and becomes 4294967295.
  // 4294967298 gives 2. The result lies in 0 to 2^32 - 1, as the cast needs.
  if (wrapped < 0)
    wrapped += 4294967296.0;
  return static_cast<uint32_t>(wrapped);
}

// Strings are not parsed: "12" gives 0, as objects, null and undefined do.
double CefV8Value::GetDoubleValue() {
  switch (kind_) {
    case Kind::Number:
      return number_;
    case Kind::Bool:
      return bool_ ? 1 : 0;
    default:
      return 0;
  }
}

CefString CefV8Value::GetStringValue() {
  return kind_ == Kind::String ? CefString(string_) : CefString();
}

bool CefV8Value::HasValue(const CefString& key) {
  return IsObject() && jsc_value_object_has_property(value_, key.c_str());
}

// An index is a property name in script, so 7 is looked up as "7".
bool CefV8Value::HasValue(int index) {
  return index >= 0 && HasValue(CefString(std::to_string(index)));
}

bool CefV8Value::DeleteValue(const CefString& key) {
  if (!IsObject())
    return false;
  bool deleted = jsc_value_object_delete_property(value_, key.c_str());
  // Deleting can run script, a proxy's trap for example; what it throws is dropped here.
  jsc_context_clear_exception(context_->jsc());
  return deleted;
}

bool CefV8Value::DeleteValue(int index) {
  return index >= 0 && DeleteValue(CefString(std::to_string(index)));
}

// Null means that this is not a live object. A property that does not exist gives an undefined
// value instead.
CefRefPtr<CefV8Value> CefV8Value::GetValue(const CefString& key) {
  if (!IsObject())
    return nullptr;
  g_autoptr(JSCValue) property = jsc_value_object_get_property(value_, key.c_str());
  // A getter may have thrown; the exception is cleared so it does not surface in a later,
  // unrelated call.
  jsc_context_clear_exception(context_->jsc());
  return wrap(context_, property);
}

CefRefPtr<CefV8Value> CefV8Value::GetValue(int index) {
  if (!IsObject() || index < 0)
    return nullptr;
  g_autoptr(JSCValue) element =
      jsc_value_object_get_property_at_index(value_, static_cast<guint>(index));
  jsc_context_clear_exception(context_->jsc());
  return wrap(context_, element);
}

// Defines the property instead of assigning to it, so a setter of that name does not run and the
// attributes can be chosen.
bool CefV8Value::SetValue(const CefString& key,
                          CefRefPtr<CefV8Value> value,
                          PropertyAttribute attribute) {
  if (!IsObject() || !value)
    return false;
  JSCContext* jsc = context_->jsc();
  // Null when `value` is an object of a released page; nothing is defined then.
  g_autoptr(JSCValue) property = value->toJsc(jsc);
  if (!property)
    return false;
  // Starts with everything allowed, and each attribute takes one flag away: READONLY with DONTENUM
  // leaves just CONFIGURABLE.
  int flags =
      JSC_VALUE_PROPERTY_CONFIGURABLE | JSC_VALUE_PROPERTY_ENUMERABLE | JSC_VALUE_PROPERTY_WRITABLE;
  if (attribute & V8_PROPERTY_ATTRIBUTE_READONLY)
    flags &= ~JSC_VALUE_PROPERTY_WRITABLE;
  if (attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM)
    flags &= ~JSC_VALUE_PROPERTY_ENUMERABLE;
  if (attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE)
    flags &= ~JSC_VALUE_PROPERTY_CONFIGURABLE;
  // The result is read from the exception state, so an older exception would make a good
  // definition look failed.
  jsc_context_clear_exception(jsc);
  jsc_value_object_define_property_data(value_, key.c_str(),
                                        static_cast<JSCValuePropertyFlags>(flags), property);
  bool ok = jsc_context_get_exception(jsc) == nullptr;
  jsc_context_clear_exception(jsc);
  return ok;
}

// Unlike the keyed form this is an ordinary assignment: it takes no attributes and may run a
// setter.
bool CefV8Value::SetValue(int index, CefRefPtr<CefV8Value> value) {
  if (!IsObject() || !value || index < 0)
    return false;
  JSCContext* jsc = context_->jsc();
  g_autoptr(JSCValue) element = value->toJsc(jsc);
  if (!element)
    return false;
  jsc_context_clear_exception(jsc);
  jsc_value_object_set_property_at_index(value_, static_cast<guint>(index), element);
  bool ok = jsc_context_get_exception(jsc) == nullptr;
  jsc_context_clear_exception(jsc);
  return ok;
}

// `keys` is emptied even when the call fails. An object without enumerable properties gives true
// and an empty list.
bool CefV8Value::GetKeys(std::vector<CefString>& keys) {
  keys.clear();
  if (!IsObject())
    return false;
  g_auto(GStrv) names = jsc_value_object_enumerate_properties(value_);
  // The list ends with a null pointer and may itself be null when there are no names.
  for (char** name = names; name && *name; ++name)
    keys.emplace_back(*name);
  return true;
}

int CefV8Value::GetArrayLength() {
  if (!IsArray())
    return 0;
  g_autoptr(JSCValue) length = jsc_value_object_get_property(value_, "length");
  return length ? jsc_value_to_int32(length) : 0;
}

CefString CefV8Value::GetFunctionName() {
  if (!IsFunction())
    return CefString();
  // A function made by CreateFunction from this wrapper answers with the stored name; others are
  // asked for their "name" property, which gives an empty text unless it is a string.
  if (handler_)
    return functionName_;
  CefRefPtr<CefV8Value> name = GetValue("name");
  return name ? name->GetStringValue() : CefString();
}

CefRefPtr<CefV8Handler> CefV8Value::GetFunctionHandler() {
  return IsFunction() ? handler_ : nullptr;
}

// The context on top of the stack supplies the call, not the one the function came from; with
// nothing entered the function does not run.
CefRefPtr<CefV8Value> CefV8Value::ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                  const CefV8ValueList& arguments) {
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  if (!context)
    return nullptr;
  return ExecuteFunctionWithContext(context, object, arguments);
}

// Calls through kCall(f, this, ...args), so a function whose `apply` the page replaced is still
// called properly. Null means that the call was not made or that the function threw; a function
// that returns nothing gives an undefined value.
CefRefPtr<CefV8Value> CefV8Value::ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                             CefRefPtr<CefV8Value> object,
                                                             const CefV8ValueList& arguments) {
  if (!IsFunction() || !context || !context->IsValid())
    return nullptr;
  JSCContext* jsc = context->jsc();
  // The array unrefs each entry when it goes, so each must be an owned reference: value_ gets an
  // extra one and toJsc returns a new one. The 2 is for the function and its receiver.
  g_autoptr(GPtrArray) parameters =
      g_ptr_array_new_full(static_cast<guint>(arguments.size() + 2), g_object_unref);
  g_ptr_array_add(parameters, g_object_ref(value_));
  // A receiver from a released page turns into undefined, whereas such an argument below stops the
  // call.
  JSCValue* self = object ? object->toJsc(jsc) : nullptr;
  g_ptr_array_add(parameters, self ? self : jsc_value_new_undefined(jsc));
  bool complete = true;
  for (const CefRefPtr<CefV8Value>& argument : arguments) {
    JSCValue* converted = argument ? argument->toJsc(jsc) : jsc_value_new_undefined(jsc);
    // Tested before adding, since a null entry can be neither passed on nor unreferenced.
    if (!converted) {
      complete = false;
      break;
    }
    g_ptr_array_add(parameters, converted);
  }
  CefRefPtr<CefV8Value> result;
  if (complete) {
    // Makes the context current for native code that the function calls; the Exit below must find
    // it on top again.
    context->Enter();
    {
      // Clears what earlier code left, so an exception found after the call is the function's own.
      jsc_context_clear_exception(jsc);
      g_autoptr(JSCValue) returned =
          jsc_value_function_callv(context->helper(CefV8Context::kCall), parameters->len,
                                   reinterpret_cast<JSCValue**>(parameters->pdata));
      if (JSCException* thrown = jsc_context_get_exception(jsc)) {
        ENGINE_LOG(VERBOSE) << "[CefV8Value] function threw: " << jsc_exception_get_message(thrown);
        jsc_context_clear_exception(jsc);
      } else {
        result = wrap(context, returned);
      }
    }
    context->Exit();
  }
  return result;
}

// A null `value` resolves with undefined. Settling twice returns true again, but script sees the
// first outcome, as with any promise.
bool CefV8Value::ResolvePromise(CefRefPtr<CefV8Value> value) {
  if (!liveObject() || !resolve_)
    return false;
  JSCContext* jsc = context_->jsc();
  {
    g_autoptr(JSCValue) settled = value ? value->toJsc(jsc) : jsc_value_new_undefined(jsc);
    // An object of a released page cannot be passed on; the promise stays pending and may still be
    // settled.
    if (!settled)
      return false;
    g_autoptr(JSCValue) returned =
        jsc_value_function_call(resolve_, JSC_TYPE_VALUE, settled, G_TYPE_NONE);
  }
  jsc_context_clear_exception(jsc);
  return true;
}

// Takes a text, from which kReject makes an Error in the page, so script finds it in the `message`
// of the reason.
bool CefV8Value::RejectPromise(const CefString& errorMessage) {
  if (!liveObject() || !reject_)
    return false;
  JSCContext* jsc = context_->jsc();
  {
    g_autoptr(JSCValue) message = jsc_value_new_string(jsc, errorMessage.c_str());
    g_autoptr(JSCValue) returned =
        jsc_value_function_call(context_->helper(CefV8Context::kReject), JSC_TYPE_VALUE, reject_,
                                JSC_TYPE_VALUE, message, G_TYPE_NONE);
  }
  jsc_context_clear_exception(jsc);
  return true;
}
