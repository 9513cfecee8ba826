// HTTP/1.1 heads as the internal-origin proxy reads them: the request line and header
// fields of a CONNECT or of a request inside the TLS connection, header lookup ignoring
// case, and the checks on numbers and field text that the proxy applies. Pure text
// functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

// Header fields in the order they came, names as sent, values trimmed.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestHead {
  std::string method;
  std::string target;
  std::string version;
  HttpHeaders headers;
};

// Splits "METHOD TARGET VERSION\r\nName: value\r\n..." (without the blank line) into
// `head`. False when the request line or a field is malformed or the version is not
// HTTP/1.x; the fields read up to the fault are left in `head` (method and target once
// the request line has its three parts).
bool parseRequestHead(std::string_view text, HttpRequestHead& head);

// The value of the first field called `name` (ASCII case ignored), null when there is
// none.
const std::string* findHeader(const HttpHeaders& headers, std::string_view name);

// True when `a` and `b` are the same header name (ASCII case ignored).
bool sameHeaderName(std::string_view a, std::string_view b);

// Parses all of `text` as a decimal number; false when anything else is there.
bool parseInt64(std::string_view text, int64_t& value);

// True when `text` can go into a header line as it is (no line break, no NUL).
bool isFieldText(std::string_view text);

}  // namespace engine
