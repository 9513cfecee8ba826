// Dictionaries over std::map, so keys come out in sorted byte order. Values stored are
// copies; containers read out are the stored ones.
#include "engine/value_data.h"

namespace {

const engine::ValueData kMissing;  // VTYPE_INVALID

const engine::ValueData& at(const std::map<std::string, engine::ValueData>& entries,
                            const CefString& key) {
  auto it = entries.find(key.ToString());
  return it == entries.end() ? kMissing : it->second;
}

}  // namespace

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
  return new CefDictionaryValue;
}

CefDictionaryValue::~CefDictionaryValue() = default;

bool CefDictionaryValue::IsSame(CefRefPtr<CefDictionaryValue> that) {
  return that.get() == this;
}

bool CefDictionaryValue::IsEqual(CefRefPtr<CefDictionaryValue> that) {
  if (!that)
    return false;
  if (that.get() == this)
    return true;
  if (entries_.size() != that->entries_.size())
    return false;
  for (auto a = entries_.begin(), b = that->entries_.begin(); a != entries_.end(); ++a, ++b) {
    if (a->first != b->first || !engine::valueDataEqual(a->second, b->second))
      return false;
  }
  return true;
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy(bool excludeEmptyChildren) {
  CefRefPtr<CefDictionaryValue> copy = new CefDictionaryValue;
  for (const auto& [key, value] : entries_) {
    engine::ValueData child = engine::copyValueData(value, excludeEmptyChildren);
    if (excludeEmptyChildren && engine::isEmptyContainer(child))
      continue;
    copy->entries_.emplace_hint(copy->entries_.end(), key, std::move(child));
  }
  return copy;
}

size_t CefDictionaryValue::GetSize() {
  return entries_.size();
}

bool CefDictionaryValue::Clear() {
  entries_.clear();
  return true;
}

bool CefDictionaryValue::HasKey(const CefString& key) {
  return entries_.count(key.ToString()) != 0;
}

bool CefDictionaryValue::GetKeys(KeyList& keys) {
  for (const auto& entry : entries_)
    keys.push_back(CefString(entry.first));
  return true;
}

bool CefDictionaryValue::Remove(const CefString& key) {
  return entries_.erase(key.ToString()) != 0;
}

CefValueType CefDictionaryValue::GetType(const CefString& key) {
  return engine::valueDataType(at(entries_, key));
}

CefRefPtr<CefValue> CefDictionaryValue::GetValue(const CefString& key) {
  auto it = entries_.find(key.ToString());
  if (it == entries_.end())
    return nullptr;
  return CefValue::fromData(it->second);  // simple types copied, containers shared
}

bool CefDictionaryValue::GetBool(const CefString& key) {
  return engine::valueDataBool(at(entries_, key));
}

int CefDictionaryValue::GetInt(const CefString& key) {
  return engine::valueDataInt(at(entries_, key));
}

double CefDictionaryValue::GetDouble(const CefString& key) {
  return engine::valueDataDouble(at(entries_, key));
}

CefString CefDictionaryValue::GetString(const CefString& key) {
  return engine::valueDataString(at(entries_, key));
}

CefRefPtr<CefBinaryValue> CefDictionaryValue::GetBinary(const CefString& key) {
  return engine::valueDataBinary(at(entries_, key));
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::GetDictionary(const CefString& key) {
  return engine::valueDataDictionary(at(entries_, key));
}

CefRefPtr<CefListValue> CefDictionaryValue::GetList(const CefString& key) {
  return engine::valueDataList(at(entries_, key));
}

bool CefDictionaryValue::store(const CefString& key, engine::ValueData data) {
  entries_[key.ToString()] = std::move(data);
  return true;
}

bool CefDictionaryValue::SetValue(const CefString& key, CefRefPtr<CefValue> value) {
  if (!value)
    return false;
  return store(key, engine::copyValueData(value->data()));
}

bool CefDictionaryValue::SetNull(const CefString& key) {
  return store(key, nullptr);
}

bool CefDictionaryValue::SetBool(const CefString& key, bool value) {
  return store(key, value);
}

bool CefDictionaryValue::SetInt(const CefString& key, int value) {
  return store(key, value);
}

bool CefDictionaryValue::SetDouble(const CefString& key, double value) {
  return store(key, value);
}

bool CefDictionaryValue::SetString(const CefString& key, const CefString& value) {
  return store(key, value);
}

bool CefDictionaryValue::SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value) {
  if (!value)
    return false;
  return store(key, value);
}

bool CefDictionaryValue::SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) {
  if (!value)
    return false;
  return store(key, value->Copy(false));
}

bool CefDictionaryValue::SetList(const CefString& key, CefRefPtr<CefListValue> value) {
  if (!value)
    return false;
  return store(key, value->Copy());
}
