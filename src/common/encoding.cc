// The engine's string type already transcodes with U+FFFD for ill-formed input and keeps
// zero characters; Encoding is the common layer's name for that conversion.
#include "common/encoding.h"

namespace Encoding {

std::string toUtf8(std::u16string_view text) {
  return CefString(text).ToString();
}

std::string toUtf8(const CefString& text) {
  return text.ToString();
}

std::u16string fromUtf8(std::string_view text) {
  return CefString(text).ToString16();
}

}  // namespace Encoding
