#include "engine/cef_string.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_map>

namespace {

TEST(CefStringTest, ConvertsBetweenUtf8AndUtf16) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"gr\xC3\xBC\xC3\x9F", u"gr\u00FC\u00DF"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CefString(c.utf8).ToString16(), c.utf16) << c.utf8;
    EXPECT_EQ(CefString(c.utf16).ToString(), c.utf8) << c.utf8;
  }
}

TEST(CefStringTest, IllFormedInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC3", u"\uFFFD"},
      {"\xE2\x82", u"\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
  };
  for (const auto& c : cases)
    EXPECT_EQ(CefString(c.utf8).ToString16(), c.utf16) << c.utf8;
  EXPECT_EQ(CefString(std::u16string(1, char16_t(0xD83D))).ToString(), "\xEF\xBF\xBD");
  EXPECT_EQ(CefString(std::u16string(u"x") + char16_t(0xDC00)).ToString(), "x\xEF\xBF\xBD");
}

TEST(CefStringTest, ValueBehaviour) {
  CefString empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.length(), 0u);
  EXPECT_EQ(CefString(static_cast<const char*>(nullptr)), empty);
  CefString s = "gr\xC3\xBC\xC3\x9F";
  EXPECT_EQ(s.length(), 6u);  // UTF-8 bytes
  EXPECT_TRUE(s == std::string("gr\xC3\xBC\xC3\x9F"));
  EXPECT_TRUE(s == CefString(std::u16string(u"gr\u00FC\u00DF")));
  EXPECT_TRUE(CefString("a") < CefString("b"));
  EXPECT_TRUE(CefString("b") != "a");
  std::string converted = s;
  EXPECT_EQ(converted, s.ToString());
  std::unordered_map<CefString, int> map{{CefString("k"), 1}};
  EXPECT_EQ(map.at("k"), 1);
  std::ostringstream os;
  os << "[" << CefString("x y") << "]" << CefString();
  EXPECT_EQ(os.str(), "[x y]");
  s.FromString16(u"\u20AC");
  EXPECT_EQ(s.ToString(), "\xE2\x82\xAC");
}

}  // namespace
