// URL parsing over GLib's GUri, with the normal form that web engines give URLs (lower-case
// host, default port dropped); percent-decoding by hand because its rules are selective;
// MIME types from a fixed table of web types, then GIO's content-type guess.
#include "engine/cef_url.h"

#include <gio/gio.h>
#include <glib.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/ascii_case.h"

namespace {

// Parsing lets GUri split the text, then adjusts host, port and path and joins the pieces again,
// so that `url` and `origin` agree with the separate fields. Decoding is a single pass in which
// mayUnescape decides on each escaped byte. The MIME lookup tries the fixed table before the
// system's guess, so the table wins where both know an extension. The three functions share only
// constant data and small helpers.
struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// Compares case-sensitively, so the scheme must already be lower case. -1 stands for no known
// default and equals no port above 0.
int defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return -1;
}

bool isHttpLike(std::string_view scheme) {
  return defaultPort(scheme) != -1;
}

bool validHost(std::string_view host) {
  for (unsigned char c : host) {
    // The range test must come first: strchr finds the terminating zero of its string, so a zero
    // byte may not decide there. Bytes from 0x80 up pass.
    if (c <= 0x20 || c == 0x7F || strchr("#%/:<>?@[\\]^|", c))
      return false;
  }
  return true;
}

// Makes an absent part and an empty one look alike; code that must tell them apart asks GUri
// again.
std::string text(const char* s) {
  return s ? s : "";
}

bool mayUnescape(unsigned char c, int rule) {
  if (rule == UU_NONE)
    return false;
  // Stands before the rule bits are looked at, so no combination of rules can undo these.
  if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
    return false;
  if (c == ' ')
    return rule & UU_SPACES;
  if (strchr("#%&:?@;=+,$[]", c))
    return rule & UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS;
  return true;
}

struct MimeEntry {
  const char* extension;
  const char* type;
};

// Extensions must be lower case here, because the lookup compares them with a lower-cased
// argument.
constexpr MimeEntry kWebTypes[] = {
    {"html", "text/html"},        {"htm", "text/html"},       {"css", "text/css"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"}, {"json", "application/json"},
    {"xml", "text/xml"},          {"txt", "text/plain"},      {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},    {"png", "image/png"},       {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},       {"webp", "image/webp"},
    {"avif", "image/avif"},       {"bmp", "image/bmp"},       {"ico", "image/x-icon"},
    {"mp4", "video/mp4"},         {"m4v", "video/mp4"},       {"webm", "video/webm"},
    {"ogv", "video/ogg"},         {"mp3", "audio/mpeg"},      {"m4a", "audio/x-m4a"},
    {"ogg", "audio/ogg"},         {"oga", "audio/ogg"},       {"opus", "audio/ogg"},
    {"wav", "audio/wav"},         {"flac", "audio/flac"},     {"woff", "font/woff"},
    {"woff2", "font/woff2"},      {"ttf", "font/ttf"},        {"otf", "font/otf"},
    {"wasm", "application/wasm"}, {"pdf", "application/pdf"}, {"zip", "application/zip"},
};

}  // namespace

bool CefParseURL(const CefString& url, CefURLParts& parts) {
  // Clears the result before `url` is read, so `url` must not be a member of the same `parts`.
  parts = CefURLParts();
  GError* error = nullptr;
  std::unique_ptr<GUri, UriDeleter> uri(
      g_uri_parse(url.c_str(),
                  static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD |
                                         G_URI_FLAGS_SCHEME_NORMALIZE),
                  &error));
  if (!uri) {
    g_clear_error(&error);
    return false;
  }
  // GUri lower-cases the scheme already.
  const std::string scheme = text(g_uri_get_scheme(uri.get()));
  const char* rawHost = g_uri_get_host(uri.get());
  std::string host;
  if (rawHost) {
    g_autofree char* lower = g_ascii_strdown(rawHost, -1);
    host = lower;
    // GUri hands out an IPv6 address without brackets. They are put back, as in "::1" to "[::1]",
    // so that a port appended later stays distinct from the address.
    if (host.find(':') != std::string::npos)
      host = "[" + host + "]";
    else if (!validHost(host))
      return false;
  }
  const int port = g_uri_get_port(uri.get());
  // Port 443 on https gives empty text, 8443 gives "8443"; a missing port gives empty text too.
  const std::string portText =
      port > 0 && port != defaultPort(scheme) ? std::to_string(port) : std::string();
  std::string path = text(g_uri_get_path(uri.get()));
  if (path.empty() && isHttpLike(scheme))
    path = "/";

  // Filled only after the last check that can fail, which keeps `parts` cleared whenever the
  // result is false.
  parts.scheme = scheme;
  parts.username = text(g_uri_get_user(uri.get()));
  parts.password = text(g_uri_get_password(uri.get()));
  parts.host = host;
  parts.port = portText;
  parts.path = path;
  parts.query = text(g_uri_get_query(uri.get()));
  parts.fragment = text(g_uri_get_fragment(uri.get()));

  std::string authority;
  if (rawHost) {
    authority = "//";
    if (g_uri_get_user(uri.get())) {
      authority += parts.username.ToString();
      if (g_uri_get_password(uri.get()))
        authority += ":" + parts.password.ToString();
      authority += "@";
    }
    authority += host;
    if (!portText.empty())
      authority += ":" + portText;
  }
  std::string whole = scheme + ":" + authority + path;
  if (g_uri_get_query(uri.get()))
    whole += "?" + parts.query.ToString();
  if (g_uri_get_fragment(uri.get()))
    whole += "#" + parts.fragment.ToString();
  parts.url = whole;
  if (rawHost && !host.empty())
    parts.origin = scheme + "://" + host + (portText.empty() ? "" : ":" + portText) + "/";
  return true;
}

CefString CefURIDecode(const CefString& text, bool convertToUtf8, int unescapeRule) {
  const std::string& in = text.ToString();
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // A "%" without two hex digits after it is copied as ordinary text.
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = ascii::hexDigitValue(in[i + 1]), lo = ascii::hexDigitValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        const auto c = static_cast<unsigned char>(hi * 16 + lo);
        if (mayUnescape(c, unescapeRule)) {
          out += static_cast<char>(c);
          // Moves past the escape, so decoded output is never decoded again: with the
          // special-characters rule "%2541" becomes "%41", not "A".
          i += 2;
          continue;
        }
      }
    }
    out += in[i];
  }
  // The trip through UTF-16 is what puts U+FFFD in place of bad sequences; well-formed text comes
  // back unchanged.
  if (convertToUtf8)
    return CefString(CefString(out).ToString16());
  return CefString(std::move(out));
}

CefString CefGetMimeType(const CefString& extension) {
  if (extension.empty())
    return CefString();
  g_autofree char* lower = g_ascii_strdown(extension.c_str(), -1);
  for (const auto& entry : kWebTypes) {
    if (strcmp(entry.extension, lower) == 0)
      return CefString(entry.type);
  }
  // The guess below works on a made-up file name, where a slash would turn the extension into a
  // path.
  if (strchr(lower, '/'))
    return CefString();
  const std::string name = std::string("file.") + lower;
  gboolean uncertain = FALSE;
  // No file contents are passed, so the guess rests on the name alone; an uncertain one counts as
  // unknown.
  g_autofree char* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  if (!type || uncertain)
    return CefString();
  g_autofree char* mime = g_content_type_get_mime_type(type);
  return CefString(mime ? mime : "");
}
