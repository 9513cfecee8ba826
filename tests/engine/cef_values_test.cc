#include "engine/cef_values.h"

#include <gtest/gtest.h>

namespace {

TEST(CefValuesTest, TypeNumbersAreTheLoggedOnes) {
  EXPECT_EQ(int(VTYPE_INVALID), 0);
  EXPECT_EQ(int(VTYPE_NULL), 1);
  EXPECT_EQ(int(VTYPE_BOOL), 2);
  EXPECT_EQ(int(VTYPE_INT), 3);
  EXPECT_EQ(int(VTYPE_DOUBLE), 4);
  EXPECT_EQ(int(VTYPE_STRING), 5);
  EXPECT_EQ(int(VTYPE_BINARY), 6);
  EXPECT_EQ(int(VTYPE_DICTIONARY), 7);
  EXPECT_EQ(int(VTYPE_LIST), 8);
}

TEST(CefValuesTest, ValueHoldsOneTypedValueAndReadsNeutralOtherwise) {
  CefRefPtr<CefValue> v = CefValue::Create();
  EXPECT_EQ(v->GetType(), VTYPE_NULL);
  v->SetBool(true);
  EXPECT_EQ(v->GetType(), VTYPE_BOOL);
  EXPECT_TRUE(v->GetBool());
  EXPECT_EQ(v->GetInt(), 0);
  v->SetInt(-7);
  EXPECT_EQ(v->GetType(), VTYPE_INT);
  EXPECT_EQ(v->GetInt(), -7);
  EXPECT_EQ(v->GetDouble(), -7.0);  // an INT reads as double
  EXPECT_FALSE(v->GetBool());
  v->SetDouble(2.5);
  EXPECT_EQ(v->GetType(), VTYPE_DOUBLE);
  EXPECT_EQ(v->GetInt(), 0);
  EXPECT_EQ(v->GetDouble(), 2.5);
  v->SetString("s\xC3\xBC");
  EXPECT_EQ(v->GetType(), VTYPE_STRING);
  EXPECT_EQ(v->GetString(), "s\xC3\xBC");
  EXPECT_FALSE(v->GetList());
  EXPECT_FALSE(v->GetDictionary());
  EXPECT_FALSE(v->SetList(nullptr));
  EXPECT_EQ(v->GetType(), VTYPE_STRING);
  v->SetNull();
  EXPECT_EQ(v->GetType(), VTYPE_NULL);
  EXPECT_EQ(v->GetString(), "");
}

TEST(CefValuesTest, ListGrowsWithNullsAndRemoves) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  EXPECT_EQ(list->GetSize(), 0u);
  EXPECT_TRUE(list->SetInt(2, 5));
  ASSERT_EQ(list->GetSize(), 3u);
  EXPECT_EQ(list->GetType(0), VTYPE_NULL);
  EXPECT_EQ(list->GetType(1), VTYPE_NULL);
  EXPECT_EQ(list->GetType(2), VTYPE_INT);
  EXPECT_EQ(list->GetType(3), VTYPE_INVALID);
  EXPECT_FALSE(list->GetValue(3));
  EXPECT_EQ(list->GetInt(9), 0);
  list->SetString(0, "a");
  list->SetDouble(1, 1.5);
  EXPECT_TRUE(list->Remove(0));
  EXPECT_FALSE(list->Remove(2));
  ASSERT_EQ(list->GetSize(), 2u);
  EXPECT_EQ(list->GetDouble(0), 1.5);
  EXPECT_EQ(list->GetInt(1), 5);
  EXPECT_TRUE(list->SetSize(1));
  EXPECT_EQ(list->GetSize(), 1u);
  list->SetSize(3);
  EXPECT_EQ(list->GetType(2), VTYPE_NULL);
  list->Clear();
  EXPECT_EQ(list->GetSize(), 0u);
}

TEST(CefValuesTest, DictionaryKeepsKeysSorted) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetInt("b", 2);
  dict->SetString("a", "x");
  dict->SetBool("C", true);
  dict->SetNull("aa");
  dict->SetInt("b", 3);  // replaces
  CefDictionaryValue::KeyList keys;
  ASSERT_TRUE(dict->GetKeys(keys));
  EXPECT_EQ(keys, (CefDictionaryValue::KeyList{"C", "a", "aa", "b"}));
  EXPECT_EQ(dict->GetSize(), 4u);
  EXPECT_EQ(dict->GetInt("b"), 3);
  EXPECT_TRUE(dict->HasKey("aa"));
  EXPECT_EQ(dict->GetType("aa"), VTYPE_NULL);
  EXPECT_EQ(dict->GetType("zz"), VTYPE_INVALID);
  EXPECT_FALSE(dict->HasKey("zz"));
  EXPECT_FALSE(dict->GetValue("zz"));
  EXPECT_TRUE(dict->Remove("aa"));
  EXPECT_FALSE(dict->Remove("aa"));
  EXPECT_EQ(dict->GetSize(), 3u);
  dict->Clear();
  EXPECT_EQ(dict->GetSize(), 0u);
}

TEST(CefValuesTest, SetStoresCopiesAndGetGivesTheStoredContainer) {
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetInt(0, 1);
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetList("l", inner);
  inner->SetInt(0, 99);  // the caller's list is not the stored one
  EXPECT_EQ(dict->GetList("l")->GetInt(0), 1);

  CefRefPtr<CefListValue> stored = dict->GetList("l");
  stored->SetInt(1, 2);  // changing the stored child changes the dictionary
  EXPECT_EQ(dict->GetList("l")->GetSize(), 2u);
  EXPECT_TRUE(dict->GetList("l")->IsSame(stored));
  CefRefPtr<CefValue> viaValue = dict->GetValue("l");
  EXPECT_TRUE(viaValue->GetList()->IsSame(stored));
  EXPECT_TRUE(viaValue->IsSame(dict->GetValue("l")));

  // Simple values come out as copies.
  dict->SetInt("i", 1);
  CefRefPtr<CefValue> i = dict->GetValue("i");
  i->SetInt(5);
  EXPECT_EQ(dict->GetInt("i"), 1);
  EXPECT_FALSE(i->IsSame(dict->GetValue("i")));
  EXPECT_TRUE(i->IsSame(i));

  // Storing a container into itself stores a snapshot, never a cycle.
  dict->SetDictionary("self", dict);
  EXPECT_FALSE(dict->GetDictionary("self")->HasKey("self"));
  EXPECT_TRUE(dict->GetDictionary("self")->HasKey("l"));
}

TEST(CefValuesTest, CopyIsDeepAndEqualityIsDeep) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetString(0, "x");
  list->SetDictionary(1, CefDictionaryValue::Create());
  dict->SetList("list", list);
  dict->SetDouble("d", 1.0);
  const unsigned char bytes[] = {1, 2, 3};
  dict->SetBinary("bin", CefBinaryValue::Create(bytes, sizeof(bytes)));

  CefRefPtr<CefDictionaryValue> copy = dict->Copy(false);
  EXPECT_FALSE(copy->IsSame(dict));
  EXPECT_TRUE(copy->IsEqual(dict));
  copy->GetList("list")->GetDictionary(1)->SetInt("n", 1);
  EXPECT_FALSE(copy->IsEqual(dict));
  EXPECT_EQ(dict->GetList("list")->GetDictionary(1)->GetSize(), 0u);

  // An INT and a DOUBLE of the same number differ.
  CefRefPtr<CefDictionaryValue> other = dict->Copy(false);
  other->SetInt("d", 1);
  EXPECT_FALSE(other->IsEqual(dict));

  CefRefPtr<CefValue> a = CefValue::Create();
  a->SetList(list);
  CefRefPtr<CefValue> b = a->Copy();
  EXPECT_TRUE(a->IsEqual(b));
  EXPECT_FALSE(a->IsSame(b));
  b->GetList()->SetNull(0);
  EXPECT_FALSE(a->IsEqual(b));
}

TEST(CefValuesTest, CopyCanLeaveOutEmptyChildren) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetDictionary("empty", CefDictionaryValue::Create());
  CefRefPtr<CefDictionaryValue> nested = CefDictionaryValue::Create();
  nested->SetList("alsoEmpty", CefListValue::Create());
  dict->SetDictionary("nested", nested);  // empty once its own empty child goes
  dict->SetString("s", "");
  CefRefPtr<CefDictionaryValue> copy = dict->Copy(true);
  CefDictionaryValue::KeyList keys;
  copy->GetKeys(keys);
  EXPECT_EQ(keys, CefDictionaryValue::KeyList{"s"});
  EXPECT_EQ(dict->Copy(false)->GetSize(), 3u);
}

TEST(CefValuesTest, BinaryReadsInPieces) {
  const char text[] = "abcdef";
  CefRefPtr<CefBinaryValue> bin = CefBinaryValue::Create(text, 6);
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->GetSize(), 6u);
  char buffer[4] = {};
  EXPECT_EQ(bin->GetData(buffer, 4, 0), 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(bin->GetData(buffer, 4, 4), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(bin->GetData(buffer, 4, 6), 0u);
  EXPECT_EQ(std::string(static_cast<const char*>(bin->GetRawData()), 6), "abcdef");
  EXPECT_TRUE(bin->IsEqual(bin->Copy()));
  EXPECT_FALSE(bin->IsSame(bin->Copy()));
  EXPECT_FALSE(bin->IsEqual(CefBinaryValue::Create(text, 5)));
  EXPECT_FALSE(CefBinaryValue::Create(nullptr, 3));
  EXPECT_EQ(CefBinaryValue::Create(nullptr, 0)->GetSize(), 0u);
}

}  // namespace
