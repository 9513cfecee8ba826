// Engine values as GVariant: the round trip keeps every type and nesting; variants of
// another shape (from a misbehaving peer) give empty lists or nulls, never a crash.
#include "engine/value_variant.h"

#include <gtest/gtest.h>

namespace {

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
  const char bytes[] = {'\0', 'x', '\xff'};
  list->SetBinary(5, CefBinaryValue::Create(bytes, sizeof bytes));
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetDictionary(0, CefDictionaryValue::Create());
  dictionary->SetList("inner", inner);
  list->SetDictionary(6, dictionary);
  list->SetList(7, CefListValue::Create());

  CefRefPtr<CefListValue> back = roundTrip(list);
  ASSERT_EQ(back->GetSize(), 8u);
  EXPECT_TRUE(back->IsEqual(list));
  EXPECT_EQ(back->GetType(0), VTYPE_NULL);
  EXPECT_EQ(back->GetType(3), VTYPE_DOUBLE);
  EXPECT_EQ(back->GetBinary(5)->GetSize(), 3u);
  EXPECT_EQ(back->GetDictionary(6)->GetList("inner")->GetType(0), VTYPE_DICTIONARY);
}

TEST(ValueVariantTest, EmptyAndNullListsGiveEmptyArrays) {
  EXPECT_EQ(roundTrip(CefListValue::Create())->GetSize(), 0u);
  EXPECT_EQ(roundTrip(nullptr)->GetSize(), 0u);
}

TEST(ValueVariantTest, ForeignShapesAreReadSafely) {
  // Not an "av" at all: an empty list.
  GVariant* notAList = g_variant_ref_sink(g_variant_new_string("av"));
  EXPECT_EQ(engine::listFromVariant(notAList)->GetSize(), 0u);
  g_variant_unref(notAList);
  EXPECT_EQ(engine::listFromVariant(nullptr)->GetSize(), 0u);

  // Elements of unknown types (uint64, a tuple) become null; the others are kept.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&builder, "v", g_variant_new_uint64(5));
  g_variant_builder_add(&builder, "v", g_variant_new("(ii)", 1, 2));
  g_variant_builder_add(&builder, "v", g_variant_new_int32(9));
  GVariant* odd = g_variant_ref_sink(g_variant_builder_end(&builder));
  CefRefPtr<CefListValue> list = engine::listFromVariant(odd);
  g_variant_unref(odd);
  ASSERT_EQ(list->GetSize(), 3u);
  EXPECT_EQ(list->GetType(0), VTYPE_NULL);
  EXPECT_EQ(list->GetType(1), VTYPE_NULL);
  EXPECT_EQ(list->GetInt(2), 9);
}

}  // namespace
