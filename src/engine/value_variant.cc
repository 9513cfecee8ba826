// Engine values as GVariant: each value becomes a "v" whose inner type tells its kind,
// so nested lists and dictionaries keep every element's type across the boundary.
#include "engine/value_variant.h"

#include <string>

namespace engine {

namespace {

GVariant* dataToVariant(const ValueData& data);

GVariant* listItems(CefListValue* list) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
  if (list) {
    for (const ValueData& item : list->items())
      g_variant_builder_add(&builder, "v", dataToVariant(item));
  }
  return g_variant_builder_end(&builder);
}

GVariant* dictionaryEntries(CefDictionaryValue* dictionary) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  if (dictionary) {
    for (const auto& [key, item] : dictionary->entries())
      g_variant_builder_add(&builder, "{sv}", key.c_str(), dataToVariant(item));
  }
  return g_variant_builder_end(&builder);
}

GVariant* dataToVariant(const ValueData& data) {
  struct Visitor {
    GVariant* operator()(std::monostate) const { return g_variant_new_tuple(nullptr, 0); }
    GVariant* operator()(std::nullptr_t) const { return g_variant_new_tuple(nullptr, 0); }
    GVariant* operator()(bool value) const { return g_variant_new_boolean(value); }
    GVariant* operator()(int value) const { return g_variant_new_int32(value); }
    GVariant* operator()(double value) const { return g_variant_new_double(value); }
    GVariant* operator()(const CefString& value) const {
      return g_variant_new_string(value.c_str());
    }
    GVariant* operator()(const CefRefPtr<CefBinaryValue>& value) const {
      const void* bytes = value ? value->GetRawData() : nullptr;
      size_t size = value ? value->GetSize() : 0;
      return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, size ? bytes : "", size, 1);
    }
    GVariant* operator()(const CefRefPtr<CefDictionaryValue>& value) const {
      return dictionaryEntries(value.get());
    }
    GVariant* operator()(const CefRefPtr<CefListValue>& value) const {
      return listItems(value.get());
    }
  };
  return std::visit(Visitor{}, data);
}

ValueData dataFromVariant(GVariant* variant);

CefRefPtr<CefListValue> listFrom(GVariant* array) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  while (GVariant* next = g_variant_iter_next_value(&iter)) {
    g_autoptr(GVariant) boxed = next;
    g_autoptr(GVariant) inner = g_variant_get_variant(boxed);
    list->append(dataFromVariant(inner));
  }
  return list;
}

ValueData dataFromVariant(GVariant* variant) {
  const GVariantType* type = g_variant_get_type(variant);
  if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN))
    return static_cast<bool>(g_variant_get_boolean(variant));
  if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32))
    return static_cast<int>(g_variant_get_int32(variant));
  if (g_variant_type_equal(type, G_VARIANT_TYPE_DOUBLE))
    return g_variant_get_double(variant);
  if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING))
    return CefString(g_variant_get_string(variant, nullptr));
  if (g_variant_type_equal(type, G_VARIANT_TYPE_BYTESTRING)) {
    gsize size = 0;
    const void* bytes = g_variant_get_fixed_array(variant, &size, 1);
    return CefBinaryValue::Create(bytes, size);
  }
  if (g_variant_type_equal(type, G_VARIANT_TYPE("a{sv}"))) {
    CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
    GVariantIter iter;
    g_variant_iter_init(&iter, variant);
    const char* key = nullptr;
    GVariant* inner = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &inner)) {
      g_autoptr(GVariant) owned = inner;
      dictionary->put(key, dataFromVariant(owned));
    }
    return dictionary;
  }
  if (g_variant_type_equal(type, G_VARIANT_TYPE("av")))
    return listFrom(variant);
  return nullptr;
}

}  // namespace

GVariant* listToVariant(CefRefPtr<CefListValue> list) {
  return listItems(list.get());
}

CefRefPtr<CefListValue> listFromVariant(GVariant* variant) {
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("av")))
    return CefListValue::Create();
  return listFrom(variant);
}

}  // namespace engine
