// Byte ranges of the internal-origin proxy: where a 206 answer's body starts, read from
// the handler's Content-Range or else from the request's Range. The proxy brings the
// handler's stream to that byte before the body goes out. Pure text functions, any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// First byte of a "bytes a-b/total" Content-Range value (`unitPrefix` "bytes"), or of a
// "bytes=a-..." Range value (`unitPrefix` "bytes="); -1 when neither form is there.
int64_t rangeStart(std::string_view value, std::string_view unitPrefix);

// The first byte of a 206 body: from the handler's `contentRange` header value, else
// from the request's `range` header (null when it had none); 0 when neither names one.
int64_t partialBodyStart(std::string_view contentRange, const std::string* range);

}  // namespace engine
