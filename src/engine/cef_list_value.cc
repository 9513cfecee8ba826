// Lists. Values stored into a list are copies; containers read out are the stored ones.
#include "engine/value_data.h"

namespace {
const engine::ValueData kMissing;  // VTYPE_INVALID
}

CefRefPtr<CefListValue> CefListValue::Create() {
  return new CefListValue;
}

CefListValue::~CefListValue() = default;

bool CefListValue::IsSame(CefRefPtr<CefListValue> that) {
  return that.get() == this;
}

bool CefListValue::IsEqual(CefRefPtr<CefListValue> that) {
  if (!that)
    return false;
  if (that.get() == this)
    return true;
  if (items_.size() != that->items_.size())
    return false;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!engine::valueDataEqual(items_[i], that->items_[i]))
      return false;
  }
  return true;
}

CefRefPtr<CefListValue> CefListValue::Copy() {
  return copyList(false);
}

CefRefPtr<CefListValue> CefListValue::copyList(bool excludeEmptyChildren) {
  CefRefPtr<CefListValue> copy = new CefListValue;
  copy->items_.reserve(items_.size());
  for (const auto& item : items_) {
    engine::ValueData child = engine::copyValueData(item, excludeEmptyChildren);
    if (excludeEmptyChildren && engine::isEmptyContainer(child))
      continue;
    copy->items_.push_back(std::move(child));
  }
  return copy;
}

bool CefListValue::SetSize(size_t size) {
  items_.resize(size, engine::ValueData(nullptr));
  return true;
}

size_t CefListValue::GetSize() {
  return items_.size();
}

bool CefListValue::Clear() {
  items_.clear();
  return true;
}

bool CefListValue::Remove(size_t index) {
  if (index >= items_.size())
    return false;
  items_.erase(items_.begin() + static_cast<ptrdiff_t>(index));
  return true;
}

namespace {

const engine::ValueData& at(const std::vector<engine::ValueData>& items, size_t index) {
  return index < items.size() ? items[index] : kMissing;
}

}  // namespace

CefValueType CefListValue::GetType(size_t index) {
  return engine::valueDataType(at(items_, index));
}

CefRefPtr<CefValue> CefListValue::GetValue(size_t index) {
  if (index >= items_.size())
    return nullptr;
  return CefValue::fromData(items_[index]);  // simple types copied, containers shared
}

bool CefListValue::GetBool(size_t index) {
  return engine::valueDataBool(at(items_, index));
}

int CefListValue::GetInt(size_t index) {
  return engine::valueDataInt(at(items_, index));
}

double CefListValue::GetDouble(size_t index) {
  return engine::valueDataDouble(at(items_, index));
}

CefString CefListValue::GetString(size_t index) {
  return engine::valueDataString(at(items_, index));
}

CefRefPtr<CefBinaryValue> CefListValue::GetBinary(size_t index) {
  return engine::valueDataBinary(at(items_, index));
}

CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(size_t index) {
  return engine::valueDataDictionary(at(items_, index));
}

CefRefPtr<CefListValue> CefListValue::GetList(size_t index) {
  return engine::valueDataList(at(items_, index));
}

bool CefListValue::store(size_t index, engine::ValueData data) {
  if (index >= items_.size())
    items_.resize(index + 1, engine::ValueData(nullptr));
  items_[index] = std::move(data);
  return true;
}

bool CefListValue::SetValue(size_t index, CefRefPtr<CefValue> value) {
  if (!value)
    return false;
  return store(index, engine::copyValueData(value->data()));
}

bool CefListValue::SetNull(size_t index) {
  return store(index, nullptr);
}

bool CefListValue::SetBool(size_t index, bool value) {
  return store(index, value);
}

bool CefListValue::SetInt(size_t index, int value) {
  return store(index, value);
}

bool CefListValue::SetDouble(size_t index, double value) {
  return store(index, value);
}

bool CefListValue::SetString(size_t index, const CefString& value) {
  return store(index, value);
}

bool CefListValue::SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) {
  if (!value)
    return false;
  return store(index, value);
}

bool CefListValue::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) {
  if (!value)
    return false;
  return store(index, value->Copy(false));
}

bool CefListValue::SetList(size_t index, CefRefPtr<CefListValue> value) {
  if (!value)
    return false;
  return store(index, value->Copy());
}
