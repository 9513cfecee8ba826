// ASCII case folding: only 'A' to 'Z' fold; other bytes, UTF-8 sequences included, stay.
// Hexadecimal digits of either case.
#include "engine/ascii_case.h"

#include <gtest/gtest.h>

namespace {

TEST(AsciiCaseTest, ToLowerFoldsOnlyAsciiCapitals) {
  struct Case {
    const char* text;
    const char* lower;
  } cases[] = {
      {"", ""},
      {"Velkor Signage Player", "velkor signage player"},
      {"--Remote-Debugging-Port=9222", "--remote-debugging-port=9222"},
      {"@[\\]^_`{", "@[\\]^_`{"},  // the neighbours of 'A'..'Z' and 'a'..'z'
      {"\xC3\x84pfel \xC3\x9C", "\xC3\x84pfel \xC3\x9C"},  // "Äpfel Ü": only ASCII changes
      {"\xC0\xDE\xFF", "\xC0\xDE\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii::toLower(c.text), c.lower) << c.text;
  }
  EXPECT_EQ(ascii::toLower('Q'), 'q');
  EXPECT_EQ(ascii::toLower('q'), 'q');
  EXPECT_EQ(ascii::toLower('\xC4'), '\xC4');
}

TEST(AsciiCaseTest, EqualsIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"", "", true},           {"Content-Length", "content-length", true},
      {"TOKEN", "token", true}, {"token", "tokens", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},        {"\xC3\x84", "\xC3\xA4", false},  // "Ä" and "ä": not ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii::equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  static_assert(ascii::equalsIgnoringCase("Player", "pLAYER"));
}

TEST(AsciiCaseTest, HexDigitValue) {
  struct Case {
    char c;
    int value;
  } cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'/', -1},    {':', -1},
      {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {' ', -1}, {'\0', -1}, {'\xC3', -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii::hexDigitValue(c.c), c.value) << static_cast<int>(c.c);
  }
}

}  // namespace
