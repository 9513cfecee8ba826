// Text written into generated script as a string literal: every character that could end
// the literal or the line is escaped, so the literal stays one value whatever the text.
// Also the console prefix of an app's frame, which carries such a literal. Pure
// functions; any thread, either process.
#pragma once

#include <string>

// `text` (UTF-8) as a double-quoted JavaScript string literal: quotes, backslash, control
// characters and the line separators U+2028 and U+2029 escaped.
std::string scriptStringLiteral(const std::string& text);

// A script that puts "[app-<name>]" before the arguments of every console.log, info,
// warn, error and debug call of the document it runs in, also through a method that a
// later script puts in their place.
std::string appConsolePrefixScript(const std::string& name);
