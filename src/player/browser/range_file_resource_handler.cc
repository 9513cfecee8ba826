// RangeFileResourceHandler: range parsing and streaming of one answer.
#include "player/browser/range_file_resource_handler.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/logger.h"
#include "engine/thread_check.h"

namespace {

// A signed decimal number at the start of `text` (blanks and a sign allowed before the
// digits, anything after them ignored); nothing when no digit comes or it overflows.
std::optional<int64_t> leadingNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE)
    return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

RangeFileResourceHandler::RangeFileResourceHandler(const CefString& mimeType,
                                                   std::vector<uint8_t> bytes)
    : mimeType_(mimeType),
      bytes_(std::move(bytes)),
      totalSize_(static_cast<int64_t>(bytes_.size())) {
  if (!bytes_.empty())
    stream_ = CefStreamReader::CreateForData(bytes_.data(), bytes_.size());
}

RangeFileResourceHandler::RangeFileResourceHandler(const CefString& mimeType,
                                                   int64_t totalSize,
                                                   CefRefPtr<CefStreamReader> stream)
    : mimeType_(mimeType), stream_(std::move(stream)), totalSize_(totalSize) {}

bool RangeFileResourceHandler::Open(CefRefPtr<CefRequest> request,
                                    bool& handleRequest,
                                    CefRefPtr<CefCallback> /*callback*/) {
  CEF_REQUIRE_IO_THREAD();
  LOG(VERBOSE) << "[RangeFileResourceHandler] Open called for URL: " << request->GetURL();
  handleRequest = true;
  rangeStart_ = 0;

  CefRequest::HeaderMap headers;
  request->GetHeaderMap(headers);
  auto found = headers.find("Range");
  if (found == headers.end())
    return true;
  const std::string value = found->second.ToString();
  LOG(VERBOSE) << "[RangeFileResourceHandler] Received Range: " << value;

  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit))
    return true;
  const std::string bounds = value.substr(kUnit.size());
  const size_t dash = bounds.find('-');
  if (dash == std::string::npos)
    return true;
  const std::string first = bounds.substr(0, dash);
  const std::string second = bounds.substr(dash + 1);
  if (first.empty())
    return true;

  std::optional<int64_t> start = leadingNumber(first);
  if (!start)
    return true;
  std::optional<int64_t> end =
      second.empty() ? std::optional<int64_t>(totalSize_ - 1) : leadingNumber(second);
  if (!end)
    return true;

  if (*start > *end || *end >= totalSize_) {
    LOG(WARNING) << "[RangeFileResourceHandler] Invalid range: start=" << *start << ", end=" << *end
                 << ", total_size=" << totalSize_;
    return true;
  }

  partial_ = true;
  rangeStart_ = *start;
  rangeEnd_ = *end + 1;
  statusCode_ = 206;
  statusText_ = "Partial Content";
  LOG(VERBOSE) << "[RangeFileResourceHandler] Partial content: offset=" << rangeStart_
               << ", end=" << rangeEnd_;
  return true;
}

void RangeFileResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response,
                                                  int64_t& responseLength,
                                                  CefString& /*redirectUrl*/) {
  CEF_REQUIRE_IO_THREAD();
  response->SetStatus(statusCode_);
  response->SetStatusText(statusText_);
  response->SetMimeType(mimeType_);

  CefResponse::HeaderMap headers;
  char contentRange[128] = {0};
  if (partial_) {
    snprintf(contentRange, sizeof contentRange, "bytes %lld-%lld/%lld",
             static_cast<long long>(rangeStart_), static_cast<long long>(rangeEnd_ - 1),
             static_cast<long long>(totalSize_));
    headers.emplace("Content-Range", contentRange);
  }
  headers.emplace("Accept-Ranges", "bytes");
  headers.emplace("Access-Control-Allow-Origin", "https://player");
  response->SetHeaderMap(headers);

  if (partial_) {
    responseLength = rangeEnd_ - rangeStart_;
    LOG(VERBOSE)
        << "[RangeFileResourceHandler] Responding with 206 Partial Content, Content-Range: "
        << std::string(contentRange);
  } else {
    responseLength = -1;
    LOG(VERBOSE) << "[RangeFileResourceHandler] Responding with 200 OK, full content";
  }
}

bool RangeFileResourceHandler::Skip(int64_t bytesToSkip,
                                    int64_t& bytesSkipped,
                                    CefRefPtr<CefResourceSkipCallback> /*callback*/) {
  CEF_REQUIRE_IO_THREAD();
  bytesSkipped = 0;
  if (!stream_)
    return false;
  const int64_t before = stream_->Tell();
  if (before < 0) {
    LOG(WARNING) << "[RangeFileResourceHandler] Skip failed: invalid current position";
    return false;
  }
  if (stream_->Seek(bytesToSkip, SEEK_CUR) != 0) {
    LOG(WARNING) << "[RangeFileResourceHandler] Skip failed: seek error";
    return false;
  }
  const int64_t after = stream_->Tell();
  if (after <= before)
    return false;
  bytesSkipped = after - before;
  LOG(VERBOSE) << "[RangeFileResourceHandler] Skipped " << bytesSkipped << " bytes"
               << "tell:" << after;
  return true;
}

bool RangeFileResourceHandler::Read(void* dataOut,
                                    int bytesToRead,
                                    int& bytesRead,
                                    CefRefPtr<CefResourceReadCallback> /*callback*/) {
  CEF_REQUIRE_IO_THREAD();
  bytesRead = 0;
  if (!stream_)
    return false;
  int64_t allowed = bytesToRead;
  if (rangeEnd_ > 0)
    allowed = rangeEnd_ - stream_->Tell();
  if (allowed <= 0) {
    LOG(VERBOSE) << "[RangeFileResourceHandler] End of stream reached end, tell" << rangeEnd_
                 << stream_->Tell();
    return false;
  }
  const int64_t count = std::min<int64_t>(allowed, bytesToRead);
  if (count <= 0)
    return false;
  bytesRead = static_cast<int>(stream_->Read(dataOut, 1, static_cast<size_t>(count)));
  return bytesRead > 0;
}

void RangeFileResourceHandler::Cancel() {
  CEF_REQUIRE_IO_THREAD();
  LOG(VERBOSE) << "[RangeFileResourceHandler] Cancel called";
}
