// UTF-8/UTF-16 conversion for CefString. Hand-written because the GLib converters refuse
// ill-formed input, while callers expect U+FFFD in its place. Zero characters are kept.
#include "engine/cef_string.h"

#include <cstdint>

namespace {

// Conversion walks the text one code point at a time in either direction and never rejects input:
// what cannot be decoded becomes U+FFFD and the loop goes on. The UTF-16 constructors and
// FromString16 store what utf16ToUtf8 returns. ToString16 builds its result anew on each call,
// since only the UTF-8 form is kept.
constexpr char32_t kReplacement = 0xFFFD;

// Does not check `cp`: the caller must pass no surrogate and nothing above 0x10FFFF. U+1F600 takes
// the last branch and gives F0 9F 98 80.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of `i` skips the
      // low half, which would otherwise add a U+FFFD.
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

// Decodes one code point at s[i]; returns the number of bytes consumed (at least 1) and
// sets `cp`, which is U+FFFD for an ill-formed sequence (consuming its longest valid
// prefix).
size_t decodeUtf8(const unsigned char* s, size_t n, size_t i, char32_t& cp) {
  const unsigned char b = s[i];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t len;
  // Narrowed below for four lead bytes: E0 and F0 to bar overlong forms, ED to bar surrogates (ED
  // A0 would begin U+D800), F4 to bar values above 0x10FFFF.
  char32_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F;
    if (b == 0xE0)
      lo = 0xA0;
    if (b == 0xED)
      hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07;
    if (b == 0xF0)
      lo = 0x90;
    if (b == 0xF4)
      hi = 0x8F;
  } else {
    cp = kReplacement;
    return 1;
  }
  for (size_t j = 1; j < len; ++j) {
    const bool inRange =
        i + j < n && (j == 1 ? (s[i + j] >= lo && s[i + j] <= hi) : (s[i + j] & 0xC0) == 0x80);
    if (!inRange) {
      cp = kReplacement;
      // The byte that did not fit is left for the next call: E2 82 41 gives one U+FFFD, then "A".
      return j;
    }
    cp = (cp << 6) | (s[i + j] & 0x3F);
  }
  return len;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input, as no byte yields more than one unit (four bytes make at most two).
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    i += decodeUtf8(s, text.size(), i, cp);
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

}  // namespace

// Reads up to the first zero unit; the other two overloads take the length from their argument and
// keep zeros.
CefString::CefString(const char16_t* text)
    : utf8_(text ? utf16ToUtf8(std::u16string_view(text)) : std::string()) {}

CefString::CefString(const std::u16string& text) : utf8_(utf16ToUtf8(text)) {}

CefString::CefString(std::u16string_view text) : utf8_(utf16ToUtf8(text)) {}

std::u16string CefString::ToString16() const {
  return utf8ToUtf16(utf8_);
}

void CefString::FromString16(std::u16string_view text) {
  utf8_ = utf16ToUtf8(text);
}
