// Conversion of engine values to and from GVariant, the form in which they travel in
// WebKit user messages. Every value is one variant holding one of: "()" null, "b" bool,
// "i" int, "d" double, "s" string ("as" for one holding NULs: the pieces between them),
// "ay" binary, "a{sv}" dictionary, "av" list.
// Pure functions; any thread.
#pragma once

#include <glib.h>

#include "engine/cef_values.h"

namespace engine {

// A new floating "av" variant holding every element of `list` (an empty one for null).
// Lists of nulls, booleans, integers, doubles, valid UTF-8 strings and such lists are
// written straight into GLib's serialised normal form (long lists cost no per-element
// variants); anything else goes through GLib's builder. Both give the same bytes.
GVariant* listToVariant(CefRefPtr<CefListValue> list);

// A new list from an "av" variant. Elements of an unknown form become null; a variant
// of another type gives an empty list.
CefRefPtr<CefListValue> listFromVariant(GVariant* variant);

// The same from an "av" variant whose bytes a trusted peer made in normal form: the
// elements of the types above are read from the bytes directly. Bytes that do not parse
// are read by listFromVariant.
CefRefPtr<CefListValue> listFromTrustedVariant(GVariant* variant);

}  // namespace engine
