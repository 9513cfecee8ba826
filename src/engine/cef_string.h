// CefString: the engine's text type. Holds UTF-8; converts from and to UTF-16 where a
// caller observes code units. Ill-formed input is converted with U+FFFD in place of each
// bad sequence. A plain value type: copy freely, share nothing between threads.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

class CefString {
 public:
  CefString() = default;
  CefString(const char* text) : utf8_(text ? text : "") {}
  CefString(const char* text, size_t length) : utf8_(text ? std::string(text, length) : "") {}
  CefString(std::string text) : utf8_(std::move(text)) {}
  CefString(std::string_view text) : utf8_(text) {}
  // From UTF-16. Explicit, so that overloads taking both a UTF-16 view and a CefString
  // stay unambiguous.
  explicit CefString(const char16_t* text);
  explicit CefString(const std::u16string& text);
  explicit CefString(std::u16string_view text);

  // The text as UTF-8 (the stored form).
  const std::string& ToString() const { return utf8_; }
  // The text as UTF-16 code units.
  std::u16string ToString16() const;
  // Zero-terminated UTF-8; valid until the string changes.
  const char* c_str() const { return utf8_.c_str(); }
  operator std::string() const { return utf8_; }

  bool empty() const { return utf8_.empty(); }
  // Length of the UTF-8 form in bytes.
  size_t length() const { return utf8_.length(); }
  size_t size() const { return utf8_.size(); }
  void clear() { utf8_.clear(); }

  // Replaces the text.
  void FromString(const std::string& text) { utf8_ = text; }
  void FromString16(std::u16string_view text);

  friend bool operator==(const CefString& a, const CefString& b) { return a.utf8_ == b.utf8_; }
  // Orders by UTF-8 bytes, which is code-point order.
  friend std::strong_ordering operator<=>(const CefString& a, const CefString& b) {
    return a.utf8_ <=> b.utf8_;
  }
  friend std::ostream& operator<<(std::ostream& os, const CefString& s) { return os << s.utf8_; }

 private:
  std::string utf8_;
};

template <>
struct std::hash<CefString> {
  size_t operator()(const CefString& s) const noexcept {
    return std::hash<std::string>()(s.ToString());
  }
};
