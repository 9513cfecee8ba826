// ASCII case folding, the one helper for names that match without regard to case
// (switches, header and setting names, hosts, file names), and the value of a
// hexadecimal digit. Only 'A' to 'Z' fold; every other byte, UTF-8 included, stays as it
// is, whatever the locale. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace ascii {

// `c` with 'A' to 'Z' made lowercase.
constexpr char toLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with 'A' to 'Z' made lowercase.
inline std::string toLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = toLower(c);
  return lower;
}

// True when `a` and `b` are equal once 'A' to 'Z' are folded.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (toLower(a[i]) != toLower(b[i]))
      return false;
  }
  return true;
}

// The value of the hexadecimal digit `c` (either case), or -1 when it is none.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace ascii
