// Engine values as GVariant: the round trip keeps every type and nesting; variants of
// another shape (from a misbehaving peer) give empty lists or nulls, never a crash.
#include "engine/value_variant.h"

#include <gtest/gtest.h>

namespace {

// The builder returns a floating reference. Sinking it makes this function the owner, so the
// single unref ends its hold on the variant. The list is inspected after that unref, so the
// reader's result has to stay valid without the variant.
CefRefPtr<CefListValue> roundTrip(CefRefPtr<CefListValue> list) {
  GVariant* variant = g_variant_ref_sink(engine::listToVariant(list));
  CefRefPtr<CefListValue> back = engine::listFromVariant(variant);
  g_variant_unref(variant);
  return back;
}

TEST(ValueVariantTest, RoundTripKeepsTypesAndNesting) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetNull(0);
  list->SetBool(1, false);
  list->SetInt(2, 2147483647);
  list->SetDouble(3, 1e300);
  list->SetString(4, "ünï");
  // A leading NUL and a byte that is not valid UTF-8 show that binaries are carried by length and
  // not as text. The array has no terminator, so sizeof gives 3, the size expected below.
  const char bytes[] = {'\0', 'x', '\xff'};
  list->SetBinary(5, CefBinaryValue::Create(bytes, sizeof bytes));
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  // This gives four levels inside one another: list, dictionary, list, and an empty dictionary at
  // the bottom.
  inner->SetDictionary(0, CefDictionaryValue::Create());
  dictionary->SetList("inner", inner);
  list->SetDictionary(6, dictionary);
  list->SetList(7, CefListValue::Create());

  CefRefPtr<CefListValue> back = roundTrip(list);
  // The size is asserted first because the checks below index into the list and would mean nothing
  // on a shorter one.
  ASSERT_EQ(back->GetSize(), 8u);
  EXPECT_TRUE(back->IsEqual(list));
  EXPECT_EQ(back->GetType(0), VTYPE_NULL);
  EXPECT_EQ(back->GetType(3), VTYPE_DOUBLE);
  EXPECT_EQ(back->GetBinary(5)->GetSize(), 3u);
  EXPECT_EQ(back->GetDictionary(6)->GetList("inner")->GetType(0), VTYPE_DICTIONARY);
}

TEST(ValueVariantTest, EmptyAndNullListsGiveEmptyArrays) {
  EXPECT_EQ(roundTrip(CefListValue::Create())->GetSize(), 0u);
  // A null list is written like an empty one, so a caller gets a list object back and not null.
  EXPECT_EQ(roundTrip(nullptr)->GetSize(), 0u);
}

TEST(ValueVariantTest, ForeignShapesAreReadSafely) {
  // Not an "av" at all: an empty list.
  GVariant* notAList = g_variant_ref_sink(g_variant_new_string("av"));
  // The variant's type is "s" and merely its text reads "av", so the reader has to go by the type.
  EXPECT_EQ(engine::listFromVariant(notAList)->GetSize(), 0u);
  g_variant_unref(notAList);
  EXPECT_EQ(engine::listFromVariant(nullptr)->GetSize(), 0u);

  // Elements of unknown types (uint64, a tuple) become null; the others are kept.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
  // The "v" format boxes each value and takes over its floating reference, so the items need no
  // unref of their own.
  g_variant_builder_add(&builder, "v", g_variant_new_uint64(5));
  g_variant_builder_add(&builder, "v", g_variant_new("(ii)", 1, 2));
  g_variant_builder_add(&builder, "v", g_variant_new_int32(9));
  GVariant* odd = g_variant_ref_sink(g_variant_builder_end(&builder));
  CefRefPtr<CefListValue> list = engine::listFromVariant(odd);
  g_variant_unref(odd);
  ASSERT_EQ(list->GetSize(), 3u);
  EXPECT_EQ(list->GetType(0), VTYPE_NULL);
  EXPECT_EQ(list->GetType(1), VTYPE_NULL);
  // The 9 stays at index 2: unknown elements hold their place as nulls instead of being dropped,
  // which would shift the later ones.
  EXPECT_EQ(list->GetInt(2), 9);
}

}  // namespace

namespace {

// GLib's own "av" of the same values, built element by element.
GVariant* builtByGlib(CefRefPtr<CefListValue> list) {
  // The result is floating: the caller either sinks it or hands it to another builder, as the
  // recursion for nested lists does.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
  for (size_t i = 0; i < list->GetSize(); ++i) {
    GVariant* item = nullptr;
    switch (list->GetType(i)) {
      case VTYPE_BOOL:
        item = g_variant_new_boolean(list->GetBool(i));
        break;
      case VTYPE_INT:
        item = g_variant_new_int32(list->GetInt(i));
        break;
      case VTYPE_DOUBLE:
        item = g_variant_new_double(list->GetDouble(i));
        break;
      case VTYPE_STRING:
        item = g_variant_new_string(list->GetString(i).c_str());
        break;
      case VTYPE_LIST:
        item = builtByGlib(list->GetList(i));
        break;
      default:
        // Null is written as the empty tuple "()". Dictionaries and binaries would land here too,
        // so this helper suits only lists without them, such as those from sample().
        item = g_variant_new_tuple(nullptr, 0);
    }
    g_variant_builder_add(&builder, "v", item);
  }
  return g_variant_builder_end(&builder);
}

std::string bytesOf(GVariant* variant) {
  const char* data = static_cast<const char*>(g_variant_get_data(variant));
  // An empty array serializes to zero bytes, for which GLib may give a null pointer; std::string
  // must not be built from that.
  return data ? std::string(data, g_variant_get_size(variant)) : std::string();
}

// Lists of each offset width (1, 2 and 4 bytes), nested, with every simple type.
CefRefPtr<CefListValue> sample(size_t count) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  for (size_t i = 0; i < count; ++i) {
    // The index picks the type in a cycle of seven: element 2 is the int -2, element 6 is the list
    // [6, []], and element 7 is a double again.
    switch (i % 7) {
      case 0:
        list->SetDouble(i, 1798675200.0 + static_cast<double>(i) / 3);
        break;
      case 1:
        list->SetString(i, "line " + std::to_string(i) + " ünï");
        break;
      case 2:
        list->SetInt(i, -static_cast<int>(i));
        break;
      case 3:
        // Indexes 3, 17 and 31 give false and 10, 24 and 38 give true, so both values occur once
        // the list is long enough.
        list->SetBool(i, i % 2 == 0);
        break;
      case 4:
        list->SetNull(i);
        break;
      case 5:
        list->SetString(i, "");
        break;
      default: {
        CefRefPtr<CefListValue> inner = CefListValue::Create();
        inner->SetInt(0, static_cast<int>(i));
        inner->SetList(1, CefListValue::Create());
        list->SetList(i, inner);
      }
    }
  }
  return list;
}

TEST(ValueVariantTest, DirectFormIsGlibsNormalForm) {
  // GVariant picks the width of its framing offsets by the container's total size: one byte up to
  // 255, two up to 65535, four above that. The counts grow past both limits, and 0 covers the
  // array with no offsets.
  for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{40}, size_t{3000}, size_t{30000}}) {
    SCOPED_TRACE(count);
    CefRefPtr<CefListValue> list = sample(count);
    // The same list is also written as a nested value behind an int, where alignment and its own
    // offsets matter inside a larger container.
    CefRefPtr<CefListValue> outer = CefListValue::Create();
    outer->SetInt(0, 5);
    outer->SetList(1, list);
    for (const CefRefPtr<CefListValue>& value : {list, outer}) {
      g_autoptr(GVariant) direct = g_variant_ref_sink(engine::listToVariant(value));
      g_autoptr(GVariant) glib = g_variant_ref_sink(builtByGlib(value));
      // Comparing the bytes is stricter than comparing values: padding, offsets and type strings
      // must match as well.
      ASSERT_EQ(bytesOf(direct), bytesOf(glib));
      EXPECT_TRUE(g_variant_is_normal_form(direct));
      EXPECT_TRUE(engine::listFromTrustedVariant(direct)->IsEqual(value));
      EXPECT_TRUE(engine::listFromVariant(direct)->IsEqual(value));
    }
  }
}

TEST(ValueVariantTest, OtherValuesAndStringsGoThroughGlib) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  // The explicit length 8 counts "cut", the NUL and "here"; without it the string would end after
  // "cut".
  list->SetString(0, std::string("cut\0here", 8));
  list->SetDictionary(1, CefDictionaryValue::Create());
  const char bytes[] = {1, 2};
  list->SetBinary(2, CefBinaryValue::Create(bytes, 2));
  g_autoptr(GVariant) variant = g_variant_ref_sink(engine::listToVariant(list));
  CefRefPtr<CefListValue> back = engine::listFromTrustedVariant(variant);
  ASSERT_EQ(back->GetSize(), 3u);
  EXPECT_EQ(back->GetString(0).ToString(), std::string("cut\0here", 8));
  EXPECT_EQ(back->GetType(1), VTYPE_DICTIONARY);
  EXPECT_EQ(back->GetBinary(2)->GetSize(), 2u);
}

// "s" cannot hold a NUL; texts with NULs arrive whole, in lists and dictionaries, by
// either reader.
TEST(ValueVariantTest, StringsWithNulsArriveWhole) {
  // The NUL stands in the middle, alone, at both ends, and before a path-like tail. Each length is
  // given by hand, as in "a\0b.bin" with 7 characters, because the literal alone would be cut at
  // the first NUL.
  const std::string texts[] = {std::string("a\0b.bin", 7), std::string("\0", 1),
                               std::string("\0\0x\0", 4), std::string("ok.sh\0/../x", 11)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetString(0, text);
    CefRefPtr<CefDictionaryValue> item = CefDictionaryValue::Create();
    item->SetString("path", text);
    list->SetDictionary(1, item);
    g_autoptr(GVariant) variant = g_variant_ref_sink(engine::listToVariant(list));
    for (const CefRefPtr<CefListValue>& back :
         {engine::listFromTrustedVariant(variant), engine::listFromVariant(variant)}) {
      // The type is checked besides the text: whatever form carries the NULs in the variant, the
      // reader must give a string again.
      EXPECT_EQ(back->GetType(0), VTYPE_STRING);
      EXPECT_EQ(back->GetString(0).ToString(), text);
      EXPECT_EQ(back->GetDictionary(1)->GetString("path").ToString(), text);
    }
  }
}

}  // namespace
