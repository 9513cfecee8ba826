// Single values. Containers set into a value are stored as deep copies.
#include "engine/value_data.h"

// Each object wraps one ValueData, and the alternative held there is the value's type. Setters
// replace the whole variant, so an earlier container reference is dropped along with the type.
// Getters, comparison and copying pass the variant to the shared helpers in the engine namespace.
CefRefPtr<CefValue> CefValue::Create() {
  return new CefValue;
}

// Takes the data over without copying, so a container inside stays shared with whoever else holds
// it. Copy therefore duplicates the data first.
CefRefPtr<CefValue> CefValue::fromData(engine::ValueData data) {
  CefRefPtr<CefValue> value = new CefValue;
  value->data_ = std::move(data);
  return value;
}

CefValue::~CefValue() = default;

bool CefValue::IsSame(CefRefPtr<CefValue> that) {
  if (!that)
    return false;
  if (that.get() == this)
    return true;
  switch (GetType()) {
    case VTYPE_BINARY:
    case VTYPE_DICTIONARY:
    case VTYPE_LIST:
      return data_ == that->data_;  // the same stored object
    default:
      // Simple values have no identity of their own: two objects both holding 5 are equal but not
      // the same.
      return false;
  }
}

bool CefValue::IsEqual(CefRefPtr<CefValue> that) {
  return that && engine::valueDataEqual(data_, that->data_);
}

CefRefPtr<CefValue> CefValue::Copy() {
  return fromData(engine::copyValueData(data_));
}

CefValueType CefValue::GetType() {
  return engine::valueDataType(data_);
}

bool CefValue::GetBool() {
  return engine::valueDataBool(data_);
}

int CefValue::GetInt() {
  return engine::valueDataInt(data_);
}

double CefValue::GetDouble() {
  return engine::valueDataDouble(data_);
}

CefString CefValue::GetString() {
  return engine::valueDataString(data_);
}

CefRefPtr<CefBinaryValue> CefValue::GetBinary() {
  return engine::valueDataBinary(data_);
}

CefRefPtr<CefDictionaryValue> CefValue::GetDictionary() {
  return engine::valueDataDictionary(data_);
}

CefRefPtr<CefListValue> CefValue::GetList() {
  return engine::valueDataList(data_);
}

bool CefValue::SetNull() {
  data_ = nullptr;
  return true;
}

bool CefValue::SetBool(bool value) {
  data_ = value;
  return true;
}

bool CefValue::SetInt(int value) {
  data_ = value;
  return true;
}

bool CefValue::SetDouble(double value) {
  data_ = value;
  return true;
}

bool CefValue::SetString(const CefString& value) {
  data_ = value;
  return true;
}

bool CefValue::SetBinary(CefRefPtr<CefBinaryValue> value) {
  if (!value)
    return false;
  // Kept by reference, not copied; the bytes are immutable, so no holder can change them for
  // another.
  data_ = value;
  return true;
}

bool CefValue::SetDictionary(CefRefPtr<CefDictionaryValue> value) {
  if (!value)
    return false;
  // The copy is complete before `data_` changes, so passing this value's own dictionary works.
  // `false` keeps empty children.
  data_ = value->Copy(false);
  return true;
}

bool CefValue::SetList(CefRefPtr<CefListValue> value) {
  if (!value)
    return false;
  // Later changes to the caller's list do not reach this value; to edit the stored one, go through
  // GetList.
  data_ = value->Copy();
  return true;
}
