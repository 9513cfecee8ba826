// Only the first byte matters: the handler has picked the range and announced its
// length, so the proxy just skips the handler's stream to where that range begins.
#include "engine/browser/internal_origin/byte_range.h"

#include <algorithm>

#include "engine/browser/internal_origin/http_head.h"

namespace engine {

int64_t rangeStart(std::string_view value, std::string_view unitPrefix) {
  if (!value.starts_with(unitPrefix))
    return -1;
  value.remove_prefix(unitPrefix.size());
  while (!value.empty() && value.front() == ' ')
    value.remove_prefix(1);
  size_t dash = value.find('-');
  if (dash == 0 || dash == std::string_view::npos)
    return -1;
  int64_t start = -1;
  return parseInt64(value.substr(0, dash), start) ? start : -1;
}

int64_t partialBodyStart(std::string_view contentRange, const std::string* range) {
  int64_t start = rangeStart(contentRange, "bytes");
  if (start < 0)
    start = range ? rangeStart(*range, "bytes=") : 0;
  return std::max<int64_t>(start, 0);
}

}  // namespace engine
