// Request-head parsing for the internal-origin proxy. Only what the proxy needs:
// no folded lines, no obsolete forms; anything else is a malformed head.
#include "engine/browser/internal_origin/http_head.h"

#include <charconv>

#include "engine/ascii_case.h"

namespace engine {

namespace {

std::string trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos)
    return {};
  size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

bool parseRequestHead(std::string_view text, HttpRequestHead& head) {
  size_t lineEnd = text.find("\r\n");
  std::string_view line = text.substr(0, lineEnd);
  size_t a = line.find(' ');
  size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
  if (a == std::string_view::npos || b == std::string_view::npos)
    return false;
  head.method = std::string(line.substr(0, a));
  head.target = std::string(line.substr(a + 1, b - a - 1));
  head.version = std::string(line.substr(b + 1));
  if (head.method.empty() || head.target.empty() || !head.version.starts_with("HTTP/1."))
    return false;
  head.headers.clear();
  while (lineEnd != std::string_view::npos) {
    size_t start = lineEnd + 2;
    lineEnd = text.find("\r\n", start);
    std::string_view field = text.substr(
        start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
    if (field.empty())
      continue;
    size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0)
      return false;
    head.headers.emplace_back(std::string(field.substr(0, colon)), trim(field.substr(colon + 1)));
  }
  return true;
}

const std::string* findHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (sameHeaderName(key, name))
      return &value;
  }
  return nullptr;
}

bool sameHeaderName(std::string_view a, std::string_view b) {
  return ascii::equalsIgnoringCase(a, b);
}

bool parseInt64(std::string_view text, int64_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool isFieldText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace engine
