// Conversion between UTF-8 (used inside the programs) and UTF-16 (used where a text's
// code units matter: the settings store, the engine's string views). Ill-formed input
// is converted with U+FFFD in place of each bad sequence. Stateless and reentrant.
#pragma once

#include <string>
#include <string_view>

#include "engine/cef_string.h"

namespace Encoding {

// UTF-8 text of a UTF-16 text; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);

// UTF-8 text of an engine string (its stored form).
std::string toUtf8(const CefString& text);

// UTF-16 text of a UTF-8 text; each ill-formed sequence becomes U+FFFD.
std::u16string fromUtf8(std::string_view text);

}  // namespace Encoding
