// URL helpers of the engine: splitting a URL into its parts, undoing percent-escapes
// under explicit rules, and the MIME type of a file extension. Pure functions, callable
// on any thread.
#pragma once

#include "engine/cef_string.h"

// The parts of an absolute URL. Path, query and fragment keep their percent-escapes;
// query and fragment come without their "?" and "#".
struct CefURLParts {
  CefString url;     // the whole URL in normal form (lower-case scheme and host, no
                     // default port, "/" for an empty http(s) path)
  CefString scheme;  // lower case, without ":"
  CefString username;
  CefString password;
  CefString host;    // lower case; an IPv6 address keeps its brackets
  CefString port;    // empty when absent or the scheme's default
  CefString origin;  // scheme "://" host [":" port] "/" for schemes with a host, else empty
  CefString path;
  CefString query;
  CefString fragment;
};

// Splits `url`. False, with `parts` cleared, for a text that is not an absolute URL (no
// scheme, a bad escape, a host with characters no host may hold).
bool CefParseURL(const CefString& url, CefURLParts& parts);

// Which escapes CefURIDecode undoes; combinable with |.
enum cef_uri_unescape_rule_t {
  // Undo nothing.
  UU_NONE = 0,
  // Undo escapes of characters that change no URL's meaning. Every other rule implies it.
  UU_NORMAL = 1 << 0,
  // Also undo escaped blanks (%20).
  UU_SPACES = 1 << 1,
  // Also undo escapes of the characters that carry meaning in a URL ("#", "%", "&", ":",
  // "?", "@", ";", "=", "+", ",", "$", "[", "]"), except the path separators "/" and "\".
  UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS = 1 << 3,
};

// `text` with the percent-escapes that `unescapeRule` allows undone. Escaped control
// characters (%00-%1F, %7F), and slashes and backslashes, always stay escaped. With
// `convertToUtf8` a result that is not well-formed UTF-8 has U+FFFD in place of each bad
// sequence; without it the bytes are kept as they are.
CefString CefURIDecode(const CefString& text, bool convertToUtf8, int unescapeRule);

// The MIME type for a file extension given without its dot ("mp4" -> "video/mp4"), in any
// letter case; empty when unknown. Common web types come from a fixed table, others from
// the system's shared MIME database.
CefString CefGetMimeType(const CefString& extension);
