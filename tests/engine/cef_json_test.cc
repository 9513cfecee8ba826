#include "engine/cef_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CefJsonTest, ParsesEveryTypeWithNumbersAsIntOrDouble) {
  CefRefPtr<CefValue> v = CefParseJSON(
      R"({"b":true,"n":null,"i":-2147483648,"big":2147483648,"u":4294967296,)"
      R"("d":1.5,"whole":2.0,"e":1e2,"s":"a\u00fc\n","l":[1,[2]],"o":{"z":1,"a":2},"i":7})",
      JSON_PARSER_RFC);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->GetType(), VTYPE_DICTIONARY);
  CefRefPtr<CefDictionaryValue> d = v->GetDictionary();
  struct Case {
    const char* key;
    CefValueType type;
  } cases[] = {
      {"b", VTYPE_BOOL},   {"n", VTYPE_NULL},   {"i", VTYPE_INT},        {"big", VTYPE_DOUBLE},
      {"u", VTYPE_DOUBLE}, {"d", VTYPE_DOUBLE}, {"whole", VTYPE_DOUBLE}, {"e", VTYPE_DOUBLE},
      {"s", VTYPE_STRING}, {"l", VTYPE_LIST},   {"o", VTYPE_DICTIONARY},
  };
  for (const auto& c : cases)
    EXPECT_EQ(d->GetType(c.key), c.type) << c.key;
  EXPECT_EQ(d->GetInt("i"), 7);  // a repeated key: the last value counts
  EXPECT_EQ(d->GetDouble("big"), 2147483648.0);
  EXPECT_EQ(d->GetString("s"), "a\xC3\xBC\n");
  EXPECT_EQ(d->GetList("l")->GetList(1)->GetInt(0), 2);
  CefDictionaryValue::KeyList keys;
  d->GetDictionary("o")->GetKeys(keys);
  EXPECT_EQ(keys, (CefDictionaryValue::KeyList{"a", "z"}));

  CefRefPtr<CefValue> negative = CefParseJSON("-2147483649", JSON_PARSER_RFC);
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->GetType(), VTYPE_DOUBLE);
}

TEST(CefJsonTest, AnyValueMayBeTheRoot) {
  struct Case {
    const char* text;
    CefValueType type;
  } cases[] = {
      {"3", VTYPE_INT},   {" \"x\" ", VTYPE_STRING}, {"null", VTYPE_NULL},
      {"[]", VTYPE_LIST}, {"false", VTYPE_BOOL},
  };
  for (const auto& c : cases) {
    CefRefPtr<CefValue> v = CefParseJSON(c.text, JSON_PARSER_RFC);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->GetType(), c.type) << c.text;
  }
}

TEST(CefJsonTest, InvalidTextGivesNullAndAnError) {
  const char* bad[] = {
      "",    "[1,]",       "{\"a\":1,}", "[1] x", "// c\n1", "{a:1}",
      "'s'", "[\"\xFF\"]", "[1",         "tru",   "NaN",     "01",
  };
  for (const char* text : bad) {
    CefString error = "stale";
    EXPECT_FALSE(CefParseJSONAndReturnError(text, JSON_PARSER_RFC, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_NE(error, "stale");
    EXPECT_FALSE(CefParseJSON(text, JSON_PARSER_RFC)) << text;
  }
  CefString error;
  CefParseJSONAndReturnError("[1,\n 2,]", JSON_PARSER_RFC, error);
  EXPECT_NE(error.ToString().find("line 2"), std::string::npos) << error;

  error = "stale";
  EXPECT_TRUE(CefParseJSONAndReturnError("[1]", JSON_PARSER_RFC, error));
  EXPECT_TRUE(error.empty());
}

TEST(CefJsonTest, NestingIsLimited) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(CefParseJSON(nested(200), JSON_PARSER_RFC));
  CefString error;
  EXPECT_FALSE(CefParseJSONAndReturnError(nested(201), JSON_PARSER_RFC, error));
  EXPECT_EQ(error, "nesting deeper than 200 levels");
  EXPECT_FALSE(CefParseJSON(nested(100000), JSON_PARSER_RFC));
}

TEST(CefJsonTest, ParsesFromBytes) {
  const char bytes[] = "[1,2]garbage";
  CefRefPtr<CefValue> v = CefParseJSON(bytes, 5, JSON_PARSER_RFC);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->GetList()->GetSize(), 2u);
  EXPECT_FALSE(CefParseJSON(nullptr, 3, JSON_PARSER_RFC));
}

TEST(CefJsonTest, WritesCompactSortedAndKeepsDoubleType) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetInt("z", 1);
  d->SetDouble("a", 2.0);
  d->SetDouble("h", 0.5);
  d->SetString("s", "q\"\\\n\x01/\xC3\xBC");
  d->SetNull("n");
  d->SetBool("t", true);
  CefRefPtr<CefListValue> l = CefListValue::Create();
  l->SetInt(0, -3);
  l->SetDictionary(1, CefDictionaryValue::Create());
  l->SetList(2, CefListValue::Create());
  d->SetList("l", l);
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetDictionary(d);
  EXPECT_EQ(CefWriteJSON(v, JSON_WRITER_DEFAULT),
            R"({"a":2.0,"h":0.5,"l":[-3,{},[]],"n":null,"s":"q\"\\\n\u0001/)"
            "\xC3\xBC"
            R"(","t":true,"z":1})");
  EXPECT_EQ(CefWriteJSON(v, JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION).ToString().substr(0, 9),
            R"({"a":2,"h)");

  CefRefPtr<CefValue> round = CefParseJSON(CefWriteJSON(v, JSON_WRITER_DEFAULT), JSON_PARSER_RFC);
  ASSERT_TRUE(round);
  EXPECT_TRUE(round->IsEqual(v));
}

TEST(CefJsonTest, PrettyPrintIndentsAndEndsWithALineBreak) {
  CefRefPtr<CefValue> v = CefParseJSON(R"({"a":[1,true]})", JSON_PARSER_RFC);
  EXPECT_EQ(CefWriteJSON(v, JSON_WRITER_PRETTY_PRINT),
            "{\n   \"a\": [\n      1,\n      true\n   ]\n}\n");
}

TEST(CefJsonTest, UnwritableValuesGiveEmptyText) {
  EXPECT_EQ(CefWriteJSON(nullptr, JSON_WRITER_DEFAULT), "");
  const char raw[] = "xy";
  CefRefPtr<CefListValue> l = CefListValue::Create();
  l->SetInt(0, 1);
  l->SetBinary(1, CefBinaryValue::Create(raw, 2));
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetList(l);
  EXPECT_EQ(CefWriteJSON(v, JSON_WRITER_DEFAULT), "");
  EXPECT_EQ(CefWriteJSON(v, JSON_WRITER_OMIT_BINARY_VALUES), "[1]");
  CefRefPtr<CefValue> inf = CefValue::Create();
  inf->SetDouble(1.0 / 0.0);
  EXPECT_EQ(CefWriteJSON(inf, JSON_WRITER_DEFAULT), "");
  CefRefPtr<CefValue> scalar = CefValue::Create();
  scalar->SetString("x");
  EXPECT_EQ(CefWriteJSON(scalar, JSON_WRITER_DEFAULT), "\"x\"");
}

}  // namespace
