// String literals for generated script, and the console prefix of an app's frame.
#include "player/renderer/script_literal.h"

#include <cstdio>

// Turns text into JavaScript source. The literal builder walks the bytes once, escapes those that
// could end a string or a line, and copies the rest, so other UTF-8 sequences pass unchanged. The
// console script embeds the app name through that builder and joins it to the prefix when the
// script runs.
std::string scriptStringLiteral(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else if (c == 0xe2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      // U+2028 is the bytes e2 80 a8 and U+2029 is e2 80 a9. Skipping two here and one in the loop
      // header consumes all three.
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The name must go through scriptStringLiteral, or a quote in it would end the string. The name
// shop gives the prefix [app-shop].
std::string appConsolePrefixScript(const std::string& name) {
  return "(function () {\n"
         "  var prefix = \"[app-\" + " +
         scriptStringLiteral(name) +
         " + \"]\";\n"
         R"JS(  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (name) {
    var original = console[name];
    if (typeof original !== 'function') return;
    // A method put in later (the engine's console capture runs after this script in a
    // web process) is called through the wrapper, so it sees the prefix too; when it
    // calls back the method it replaced, that call goes straight to the original.
    var target = original, inside = false;
    function prefixed() {
      var args = Array.prototype.slice.call(arguments);
      if (inside) return original.apply(console, args);
      args.unshift(prefix);
      inside = true;
      try {
        return target.apply(console, args);
      } finally {
        inside = false;
      }
    }
    Object.defineProperty(console, name, {
      configurable: true,
      enumerable: true,
      get: function () { return prefixed; },
      set: function (value) { target = value; },
    });
  });
})();)JS";
}
