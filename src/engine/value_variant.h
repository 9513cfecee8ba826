// Conversion of engine values to and from GVariant, the form in which they travel in
// WebKit user messages. Every value is one variant holding one of: "()" null, "b" bool,
// "i" int, "d" double, "s" string, "ay" binary, "a{sv}" dictionary, "av" list.
// Pure functions; any thread.
#pragma once

#include <glib.h>

#include "engine/cef_values.h"

namespace engine {

// A new floating "av" variant holding every element of `list` (an empty one for null).
GVariant* listToVariant(CefRefPtr<CefListValue> list);

// A new list from an "av" variant. Elements of an unknown form become null; a variant
// of another type gives an empty list.
CefRefPtr<CefListValue> listFromVariant(GVariant* variant);

}  // namespace engine
