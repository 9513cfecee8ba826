// Copy, comparison and typed reads of stored values.
#include "engine/value_data.h"

namespace engine {

// Works on ValueData by asking the variant which alternative it holds, so a read for another type
// gives a neutral value instead of throwing. Copying and comparing hand lists and dictionaries to
// the objects' own methods, which deal with what is nested inside. The order of the alternatives
// in ValueData must match CefValueType, because the type is simply the variant's index.
ValueData copyValueData(const ValueData& data, bool excludeEmptyChildren) {
  if (auto* dict = std::get_if<CefRefPtr<CefDictionaryValue>>(&data))
    return ValueData((*dict)->Copy(excludeEmptyChildren));
  if (auto* list = std::get_if<CefRefPtr<CefListValue>>(&data))
    return ValueData((*list)->copyList(excludeEmptyChildren));
  return data;
}

bool isEmptyContainer(const ValueData& data) {
  if (auto* dict = std::get_if<CefRefPtr<CefDictionaryValue>>(&data))
    return (*dict)->GetSize() == 0;
  if (auto* list = std::get_if<CefRefPtr<CefListValue>>(&data))
    return (*list)->GetSize() == 0;
  return false;
}

bool valueDataEqual(const ValueData& a, const ValueData& b) {
  // Different indexes end the comparison here, so the std::get calls below cannot throw. INT 1 and
  // DOUBLE 1.0 are therefore unequal.
  if (a.index() != b.index())
    return false;
  switch (valueDataType(a)) {
    case VTYPE_BINARY:
      return std::get<CefRefPtr<CefBinaryValue>>(a)->IsEqual(
          std::get<CefRefPtr<CefBinaryValue>>(b));
    case VTYPE_DICTIONARY:
      return std::get<CefRefPtr<CefDictionaryValue>>(a)->IsEqual(
          std::get<CefRefPtr<CefDictionaryValue>>(b));
    case VTYPE_LIST:
      return std::get<CefRefPtr<CefListValue>>(a)->IsEqual(std::get<CefRefPtr<CefListValue>>(b));
    default:
      // Compares the held values. For the three types above it would compare pointers, and equal
      // lists in separate objects would differ.
      return a == b;
  }
}

bool valueDataBool(const ValueData& data) {
  auto* v = std::get_if<bool>(&data);
  return v ? *v : false;
}

int valueDataInt(const ValueData& data) {
  auto* v = std::get_if<int>(&data);
  return v ? *v : 0;
}

double valueDataDouble(const ValueData& data) {
  if (auto* v = std::get_if<double>(&data))
    return *v;
  // An int widens, so 3 reads as 3.0; valueDataInt() has no reverse step and gives 0 for a stored
  // 3.0.
  if (auto* v = std::get_if<int>(&data))
    return *v;
  return 0.0;
}

CefString valueDataString(const ValueData& data) {
  auto* v = std::get_if<CefString>(&data);
  return v ? *v : CefString();
}

CefRefPtr<CefBinaryValue> valueDataBinary(const ValueData& data) {
  auto* v = std::get_if<CefRefPtr<CefBinaryValue>>(&data);
  return v ? *v : nullptr;
}

CefRefPtr<CefDictionaryValue> valueDataDictionary(const ValueData& data) {
  auto* v = std::get_if<CefRefPtr<CefDictionaryValue>>(&data);
  return v ? *v : nullptr;
}

CefRefPtr<CefListValue> valueDataList(const ValueData& data) {
  auto* v = std::get_if<CefRefPtr<CefListValue>>(&data);
  return v ? *v : nullptr;
}

}  // namespace engine
