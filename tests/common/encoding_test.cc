#include "common/encoding.h"

#include <gtest/gtest.h>

namespace {

TEST(EncodingTest, RoundTrips) {
  const std::string samples[] = {
      "", "plain", "Grüße", "日本語", "\xF0\x9F\x98\x80 smile", std::string("a\0b", 3)};
  for (const auto& s : samples) {
    EXPECT_EQ(Encoding::toUtf8(Encoding::fromUtf8(s)), s);
  }
  EXPECT_TRUE(Encoding::fromUtf8("").empty());
  EXPECT_TRUE(Encoding::toUtf8(u"").empty());
}

TEST(EncodingTest, SupplementaryPlaneUsesSurrogatePair) {
  std::u16string w = Encoding::fromUtf8("\xF0\x9F\x98\x80");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], 0xD83D);
  EXPECT_EQ(w[1], 0xDE00);
}

TEST(EncodingTest, EmbeddedZeroKept) {
  std::u16string w = Encoding::fromUtf8(std::string("x\0y", 3));
  EXPECT_EQ(w, std::u16string(u"x\0y", 3));
}

TEST(EncodingTest, IllFormedInputBecomesReplacement) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                    // truncated two-byte sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE2\x82x", u"\uFFFDx"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Encoding::fromUtf8(c.in), c.out) << c.in;
  EXPECT_EQ(Encoding::toUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(Encoding::toUtf8(std::u16string(u"a") + char16_t(0xDC00) + u"b"),
            "a\xEF\xBF\xBD"
            "b");
}

// Network names (Wi-Fi SSIDs) and file bytes are any bytes: the text made of them (as
// page strings are) keeps every well-formed sequence and has U+FFFD ("\xEF\xBF\xBD")
// for each ill-formed one.
TEST(EncodingTest, ArbitraryBytesBecomeWellFormedText) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"Office WLAN", "Office WLAN"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},  // UTF-8 stays
      {"Caf\xE9", "Caf" + r},          // Latin-1
      {"\x80\x81\x82", r + r + r},     // lone continuation bytes
      {"\xFF\xFE", r + r},
      {"net\xC3", "net" + r},                            // cut off at the end
      {"\xE2\x82x", r + "x"},                            // cut off in the middle
      {"\xC0\xAF", r + r},                               // overlong
      {"\xED\xA0\x80", r + r + r},                       // encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},               // above U+10FFFF
      {"\xF0\x9F\x93\xB6 5G", "\xF0\x9F\x93\xB6 5G"},    // emoji stays
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // zero bytes stay
      {std::string(32, '\xAA'),
       [&] {
         std::string all;
         for (int i = 0; i < 32; ++i)
           all += r;
         return all;
       }()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Encoding::toUtf8(Encoding::fromUtf8(c.in)), c.out) << ::testing::PrintToString(c.in);
}

TEST(EncodingTest, EngineStringGivesItsUtf8) {
  EXPECT_EQ(Encoding::toUtf8(CefString(std::u16string(u"gr\u00FC\U0001F600"))),
            "gr\xC3\xBC\xF0\x9F\x98\x80");
  EXPECT_EQ(Encoding::toUtf8(CefString()), "");
}

}  // namespace
