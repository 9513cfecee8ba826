// Text written into generated script as a string literal: every character that could end
// the literal or the line is escaped, so the literal stays one value whatever the text.
// Pure function; any thread, either process.
#pragma once

#include <string>

// `text` (UTF-8) as a double-quoted JavaScript string literal: quotes, backslash, control
// characters and the line separators U+2028 and U+2029 escaped.
std::string scriptStringLiteral(const std::string& text);
