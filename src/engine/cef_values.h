// The engine's value family: CefValue (one value of any type), CefListValue,
// CefDictionaryValue (keys kept in sorted order) and CefBinaryValue (immutable bytes).
// Containers own their contents: storing a value stores a copy (deep for lists and
// dictionaries), so a tree never shares or contains itself. Getting a list, dictionary
// or binary out of a container gives that stored child: changing it changes the
// container. Simple values come out as copies. Objects are not locked: use one value
// tree from one thread at a time.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/cef_ref.h"
#include "engine/cef_string.h"

// The type numbers that logs print.
enum CefValueType {
  VTYPE_INVALID = 0,
  VTYPE_NULL = 1,
  VTYPE_BOOL = 2,
  VTYPE_INT = 3,
  VTYPE_DOUBLE = 4,
  VTYPE_STRING = 5,
  VTYPE_BINARY = 6,
  VTYPE_DICTIONARY = 7,
  VTYPE_LIST = 8,
};

class CefBinaryValue;
class CefDictionaryValue;
class CefListValue;

namespace engine {
// Storage of one value; the alternative's index is its CefValueType.
using ValueData = std::variant<std::monostate,
                               std::nullptr_t,
                               bool,
                               int,
                               double,
                               CefString,
                               CefRefPtr<CefBinaryValue>,
                               CefRefPtr<CefDictionaryValue>,
                               CefRefPtr<CefListValue>>;
}  // namespace engine

// Immutable bytes.
class CefBinaryValue : public virtual CefBaseRefCounted {
 public:
  // A copy of `size` bytes at `data`; null when `data` is null and `size` is not 0.
  static CefRefPtr<CefBinaryValue> Create(const void* data, size_t size);

  // True when `that` is this very object.
  bool IsSame(CefRefPtr<CefBinaryValue> that);
  // True when `that` holds the same bytes.
  bool IsEqual(CefRefPtr<CefBinaryValue> that);
  CefRefPtr<CefBinaryValue> Copy();

  size_t GetSize();
  // The bytes; valid as long as this object lives.
  const void* GetRawData();
  // Copies up to `bufferSize` bytes from `dataOffset` on into `buffer`; returns how many.
  size_t GetData(void* buffer, size_t bufferSize, size_t dataOffset);

 private:
  std::vector<unsigned char> bytes_;
  IMPLEMENT_REFCOUNTING(CefBinaryValue);
};

// One value of any type. A new value is VTYPE_NULL.
class CefValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefValue> Create();
  ~CefValue() override;

  // True when `that` is this object, or both refer to the same list, dictionary or
  // binary.
  bool IsSame(CefRefPtr<CefValue> that);
  // True when both have the same type and equal contents (deep).
  bool IsEqual(CefRefPtr<CefValue> that);
  // A deep copy.
  CefRefPtr<CefValue> Copy();

  CefValueType GetType();
  // The value when it has that type; otherwise false, 0, 0.0 (an INT converts to
  // double), empty text or null.
  bool GetBool();
  int GetInt();
  double GetDouble();
  CefString GetString();
  CefRefPtr<CefBinaryValue> GetBinary();
  CefRefPtr<CefDictionaryValue> GetDictionary();
  CefRefPtr<CefListValue> GetList();

  // Replace the value (type included). Containers are stored as copies; false for a
  // null container.
  bool SetNull();
  bool SetBool(bool value);
  bool SetInt(int value);
  bool SetDouble(double value);
  bool SetString(const CefString& value);
  bool SetBinary(CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(CefRefPtr<CefDictionaryValue> value);
  bool SetList(CefRefPtr<CefListValue> value);

  // Engine-internal: the stored form, and a value made from one (kept as it is).
  const engine::ValueData& data() const { return data_; }
  static CefRefPtr<CefValue> fromData(engine::ValueData data);

 private:
  CefValue() = default;

  engine::ValueData data_{nullptr};
  IMPLEMENT_REFCOUNTING(CefValue);
};

// An ordered list of values.
class CefListValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();
  ~CefListValue() override;

  // True when `that` is this very list.
  bool IsSame(CefRefPtr<CefListValue> that);
  // True when both hold equal values in the same order (deep).
  bool IsEqual(CefRefPtr<CefListValue> that);
  // A deep copy.
  CefRefPtr<CefListValue> Copy();

  // Grows (with null values) or shrinks the list.
  bool SetSize(size_t size);
  size_t GetSize();
  bool Clear();
  // Removes the value at `index`; false when there is none.
  bool Remove(size_t index);

  // VTYPE_INVALID for an index past the end.
  CefValueType GetType(size_t index);
  // The value at `index` (containers by reference, see the file comment); null past the
  // end.
  CefRefPtr<CefValue> GetValue(size_t index);
  bool GetBool(size_t index);
  int GetInt(size_t index);
  double GetDouble(size_t index);
  CefString GetString(size_t index);
  CefRefPtr<CefBinaryValue> GetBinary(size_t index);
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index);
  CefRefPtr<CefListValue> GetList(size_t index);

  // Store at `index`, growing the list with null values when `index` is past the end.
  // False for a null value or container.
  bool SetValue(size_t index, CefRefPtr<CefValue> value);
  bool SetNull(size_t index);
  bool SetBool(size_t index, bool value);
  bool SetInt(size_t index, int value);
  bool SetDouble(size_t index, double value);
  bool SetString(size_t index, const CefString& value);
  bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value);
  bool SetList(size_t index, CefRefPtr<CefListValue> value);

  // Engine-internal: the stored values; a deep copy that, with `excludeEmptyChildren`,
  // leaves out empty lists and dictionaries (after their own empty children went).
  const std::vector<engine::ValueData>& items() const { return items_; }
  CefRefPtr<CefListValue> copyList(bool excludeEmptyChildren);
  // Engine-internal: appends a value as it is (no copy).
  void append(engine::ValueData data) { items_.push_back(std::move(data)); }

 private:
  CefListValue() = default;
  bool store(size_t index, engine::ValueData data);

  std::vector<engine::ValueData> items_;
  IMPLEMENT_REFCOUNTING(CefListValue);
};

// Values under text keys; keys are kept in sorted (byte) order.
class CefDictionaryValue : public virtual CefBaseRefCounted {
 public:
  using KeyList = std::vector<CefString>;

  static CefRefPtr<CefDictionaryValue> Create();
  ~CefDictionaryValue() override;

  // True when `that` is this very dictionary.
  bool IsSame(CefRefPtr<CefDictionaryValue> that);
  // True when both hold the same keys with equal values (deep).
  bool IsEqual(CefRefPtr<CefDictionaryValue> that);
  // A deep copy; with `excludeEmptyChildren`, lists and dictionaries that are empty
  // (after their own empty children are left out) are left out.
  CefRefPtr<CefDictionaryValue> Copy(bool excludeEmptyChildren);

  size_t GetSize();
  bool Clear();
  bool HasKey(const CefString& key);
  // Appends every key, in sorted order, to `keys`.
  bool GetKeys(KeyList& keys);
  // Removes the entry; false when there is none.
  bool Remove(const CefString& key);

  // VTYPE_INVALID for a missing key.
  CefValueType GetType(const CefString& key);
  // The value under `key` (containers by reference); null for a missing key.
  CefRefPtr<CefValue> GetValue(const CefString& key);
  bool GetBool(const CefString& key);
  int GetInt(const CefString& key);
  double GetDouble(const CefString& key);
  CefString GetString(const CefString& key);
  CefRefPtr<CefBinaryValue> GetBinary(const CefString& key);
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key);
  CefRefPtr<CefListValue> GetList(const CefString& key);

  // Store under `key`, replacing what was there. False for a null value or container.
  bool SetValue(const CefString& key, CefRefPtr<CefValue> value);
  bool SetNull(const CefString& key);
  bool SetBool(const CefString& key, bool value);
  bool SetInt(const CefString& key, int value);
  bool SetDouble(const CefString& key, double value);
  bool SetString(const CefString& key, const CefString& value);
  bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value);
  bool SetList(const CefString& key, CefRefPtr<CefListValue> value);

  // Engine-internal: the stored entries; stores a value as it is (no copy).
  const std::map<std::string, engine::ValueData>& entries() const { return entries_; }
  void put(std::string key, engine::ValueData data) { entries_[std::move(key)] = std::move(data); }

 private:
  CefDictionaryValue() = default;
  bool store(const CefString& key, engine::ValueData data);

  std::map<std::string, engine::ValueData> entries_;
  IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};
