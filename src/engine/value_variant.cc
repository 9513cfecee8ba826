// Engine values as GVariant: each value becomes a "v" whose inner type tells its kind,
// so nested lists and dictionaries keep every element's type across the boundary.
#include "engine/value_variant.h"

#include <cstring>
#include <string>

namespace engine {

namespace {

// Turns engine lists into GVariant "av" values and back, with two routes in each direction.
// Outwards, a list that passes directlyWritable() is laid out as bytes by writeList(), and other
// lists are built value by value through dataToVariant(). Inwards, readList() parses the bytes,
// while dataFromVariant() walks the variants and also serves when the bytes do not parse. The byte
// writer and reader share one layout and one depth limit, so a change to one must be matched in
// the other.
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
    // An unset value and a null both travel as the unit, so an unset one comes back as null.
    GVariant* operator()(std::monostate) const { return g_variant_new_tuple(nullptr, 0); }
    GVariant* operator()(std::nullptr_t) const { return g_variant_new_tuple(nullptr, 0); }
    GVariant* operator()(bool value) const { return g_variant_new_boolean(value); }
    GVariant* operator()(int value) const { return g_variant_new_int32(value); }
    GVariant* operator()(double value) const { return g_variant_new_double(value); }
    GVariant* operator()(const CefString& value) const {
      const std::string& text = value.ToString();
      if (text.find('\0') == std::string::npos)
        return g_variant_new_string(text.c_str());
      // "s" cannot hold a NUL: such a text travels as its pieces between the NULs.
      GVariantBuilder pieces;
      g_variant_builder_init(&pieces, G_VARIANT_TYPE_STRING_ARRAY);
      size_t at = 0;
      // Each NUL ends a piece and the rest follows after the loop, so n NULs give n + 1 pieces:
      // "a", NUL, "b" becomes "a" and "b", and a trailing NUL leaves an empty last piece.
      for (size_t nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', at)) {
        g_variant_builder_add(&pieces, "s", text.substr(at, nul - at).c_str());
        at = nul + 1;
      }
      g_variant_builder_add(&pieces, "s", text.c_str() + at);
      return g_variant_builder_end(&pieces);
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

// GLib's serialised form of "av": each element, 8-aligned, is the value's bytes, a zero
// byte and the value's type string; after the last element come the elements' end
// offsets, each of the smallest width (1, 2, 4 or 8 bytes) that can address the whole.

bool directlyWritable(CefListValue* list, int depth) {
  if (depth > 64)
    return false;
  for (const ValueData& item : list->items()) {
    switch (item.index()) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
        break;
      case 5: {
        // writeList() measures the text with strlen, which would cut it at a NUL, and GLib's
        // normal form requires valid UTF-8 in "s".
        const std::string& text = std::get<CefString>(item).ToString();
        if (text.find('\0') != std::string::npos ||
            !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
          return false;
        break;
      }
      case 8: {
        CefListValue* inner = std::get<CefRefPtr<CefListValue>>(item).get();
        if (!inner || !directlyWritable(inner, depth + 1))
          return false;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Width of the end offsets in a serialised array of `size` bytes, offsets included: 255 gives 1
// and 256 gives 2. An empty array has no offsets, hence 0.
size_t offsetWidth(size_t size) {
  if (size > G_MAXUINT32)
    return 8;
  if (size > G_MAXUINT16)
    return 4;
  if (size > G_MAXUINT8)
    return 2;
  return size > 0 ? 1 : 0;
}

// Appends the list to `out` and recurses for inner lists, so positions are counted from `start`.
// The list must have passed directlyWritable(), since an unsupported item would be written as
// null. For [true, 5] the bool's element ends at 3, the int's starts at 8 and ends at 14, and the
// one-byte offsets 3 and 14 bring the total to 16 bytes.
void writeList(CefListValue* list, std::string& out) {
  const size_t start = out.size();
  std::vector<size_t> ends;
  ends.reserve(list->items().size());
  for (const ValueData& item : list->items()) {
    // Pads with zeros to the next multiple of 8. Inner lists start on such a boundary too, so
    // alignment counted from their own start agrees with that of the outer list.
    out.resize(start + (((out.size() - start) + 7) & ~size_t{7}), '\0');
    const char* type = "()";
    switch (item.index()) {
      case 2:
        out += static_cast<char>(std::get<bool>(item) ? 1 : 0);
        type = "b";
        break;
      case 3: {
        const int32_t value = std::get<int>(item);
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
        type = "i";
        break;
      }
      case 4: {
        const double value = std::get<double>(item);
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
        type = "d";
        break;
      }
      case 5: {
        const char* bytes = std::get<CefString>(item).c_str();
        out.append(bytes, std::strlen(bytes) + 1);
        type = "s";
        break;
      }
      case 8:
        writeList(std::get<CefRefPtr<CefListValue>>(item).get(), out);
        type = "av";
        break;
      default:
        out += '\0';  // "()", the unit
        break;
    }
    out += '\0';
    out += type;
    ends.push_back(out.size() - start);
  }
  const size_t body = out.size() - start;
  size_t width = 0;
  // The offsets count towards the size that decides their width, so the smallest is tried first. A
  // body of 250 bytes with 5 elements totals 255 and fits width 1; with 6 it would be 256, so
  // width 2 is taken and the total is 262.
  for (size_t candidate : {size_t{1}, size_t{2}, size_t{4}, size_t{8}}) {
    width = candidate;
    const size_t total = body + candidate * ends.size();
    if (candidate == 8 || total <= (candidate == 1   ? G_MAXUINT8
                                    : candidate == 2 ? G_MAXUINT16
                                                     : G_MAXUINT32))
      break;
  }
  // An empty list is zero bytes, which readList() accepts as such.
  if (ends.empty())
    return;
  for (size_t end : ends) {
    // In little-endian order the low bytes come first, so copying `width` bytes keeps the whole
    // offset.
    uint64_t value = GUINT64_TO_LE(static_cast<uint64_t>(end));
    out.append(reinterpret_cast<const char*>(&value), width);
  }
}

// One "av" element's bytes [begin, end) of `data` into `out`; false when they do not
// parse.
bool readList(const char* data, size_t size, CefListValue* out, int depth);

bool readElement(const char* data, size_t size, CefListValue* out, int depth) {
  // A type string holds no zero byte, so the last one in the element is the separator, even if the
  // value has zeros of its own.
  const void* zero = memrchr(data, '\0', size);
  if (!zero)
    return false;
  const size_t valueSize = static_cast<size_t>(static_cast<const char*>(zero) - data);
  const std::string type(static_cast<const char*>(zero) + 1, size - valueSize - 1);
  if (type == "()") {
    out->SetNull(out->GetSize());
  } else if (type == "b" && valueSize == 1) {
    out->SetBool(out->GetSize(), data[0] != 0);
  } else if (type == "i" && valueSize == 4) {
    int32_t value;
    std::memcpy(&value, data, sizeof value);
    out->SetInt(out->GetSize(), static_cast<int>(value));
  } else if (type == "d" && valueSize == 8) {
    double value;
    std::memcpy(&value, data, sizeof value);
    out->SetDouble(out->GetSize(), value);
  } else if (type == "s" && valueSize > 0 && data[valueSize - 1] == '\0') {
    // The terminator counts in valueSize but not in the text: "hi" takes 3 bytes and yields 2
    // characters.
    out->SetString(out->GetSize(), std::string(data, valueSize - 1));
  } else if (type == "av") {
    CefRefPtr<CefListValue> inner = CefListValue::Create();
    if (!readList(data, valueSize, inner.get(), depth + 1))
      return false;
    out->append(inner);
  } else {
    // An unlisted type or a wrong value size fails the whole read, at any depth, and
    // listFromTrustedVariant() then starts over with listFrom().
    return false;
  }
  return true;
}

bool readList(const char* data, size_t size, CefListValue* out, int depth) {
  if (depth > 64)
    return false;
  if (size == 0)
    return true;
  const size_t width = offsetWidth(size);
  auto offsetAt = [&](size_t position) {
    uint64_t value = 0;
    std::memcpy(&value, data + position, width);
    return static_cast<size_t>(GUINT64_FROM_LE(value));
  };
  if (size < width)
    return false;
  // The last offset is the end of the last element, which is also where the offsets begin. With 16
  // bytes, width 1 and a last offset of 14 there are 2 elements.
  const size_t bodyEnd = offsetAt(size - width);
  if (bodyEnd > size || (size - bodyEnd) % width != 0)
    return false;
  const size_t count = (size - bodyEnd) / width;
  size_t previous = 0;
  for (size_t i = 0; i < count; ++i) {
    // Must round as writeList() pads: after an end at 3 the next element begins at 8.
    const size_t begin = (previous + 7) & ~size_t{7};
    const size_t end = offsetAt(bodyEnd + i * width);
    // Keeps each element inside the body and behind the one before it, so readElement() is not
    // given a range outside `data`.
    if (begin > end || end > bodyEnd)
      return false;
    if (!readElement(data + begin, end - begin, out, depth))
      return false;
    previous = end;
  }
  return true;
}

CefRefPtr<CefListValue> listFrom(GVariant* array) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  while (GVariant* next = g_variant_iter_next_value(&iter)) {
    g_autoptr(GVariant) boxed = next;
    // The box and its content each come with a reference of their own, released at the end of the
    // pass.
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
  if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING_ARRAY)) {
    std::string text;
    const gsize count = g_variant_n_children(variant);
    for (gsize i = 0; i < count; ++i) {
      if (i > 0)
        text += '\0';
      g_autoptr(GVariant) piece = g_variant_get_child_value(variant, i);
      text += g_variant_get_string(piece, nullptr);
    }
    return CefString(std::move(text));
  }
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
    // The key is borrowed from the variant ("&s") and must not be freed, while `inner` is a new
    // reference that `owned` releases.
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
  if (!list || !directlyWritable(list.get(), 0))
    return listItems(list.get());
  // On the heap because the variant uses these bytes in place; the callback deletes the string
  // once GLib is done with them. TRUE makes GLib accept the bytes as normal form without checking,
  // so writeList() has to lay them out exactly.
  auto* bytes = new std::string();
  writeList(list.get(), *bytes);
  return g_variant_new_from_data(
      G_VARIANT_TYPE("av"), bytes->data(), bytes->size(), TRUE,
      [](gpointer owned) { delete static_cast<std::string*>(owned); }, bytes);
}

CefRefPtr<CefListValue> listFromVariant(GVariant* variant) {
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("av")))
    return CefListValue::Create();
  return listFrom(variant);
}

CefRefPtr<CefListValue> listFromTrustedVariant(GVariant* variant) {
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("av")))
    return CefListValue::Create();
  CefRefPtr<CefListValue> list = CefListValue::Create();
  // May be null for an empty array, but the size is then 0 and readList() returns before touching
  // it.
  const char* data = static_cast<const char*>(g_variant_get_data(variant));
  if (readList(data, g_variant_get_size(variant), list.get(), 0))
    return list;
  // readList() may have filled `list` in part; that list is dropped and a new one is built.
  return listFrom(variant);
}

}  // namespace engine
