// Engine-internal helpers over engine::ValueData, shared by the value classes and the
// JSON reader and writer.
#pragma once

#include "engine/cef_values.h"

namespace engine {

// A deep copy (binary values are immutable and shared). With `excludeEmptyChildren`,
// dictionaries drop children that are empty lists or dictionaries after the same rule.
ValueData copyValueData(const ValueData& data, bool excludeEmptyChildren = false);

// True for a list or dictionary without entries.
bool isEmptyContainer(const ValueData& data);

// Same type and equal contents, deep.
bool valueDataEqual(const ValueData& a, const ValueData& b);

inline CefValueType valueDataType(const ValueData& data) {
  return static_cast<CefValueType>(data.index());
}

// Typed reads with the neutral result for another type (INT reads as double too).
bool valueDataBool(const ValueData& data);
int valueDataInt(const ValueData& data);
double valueDataDouble(const ValueData& data);
CefString valueDataString(const ValueData& data);
CefRefPtr<CefBinaryValue> valueDataBinary(const ValueData& data);
CefRefPtr<CefDictionaryValue> valueDataDictionary(const ValueData& data);
CefRefPtr<CefListValue> valueDataList(const ValueData& data);

}  // namespace engine
