// RangeFileResourceHandler driven the way the engine drives it: Open, the response
// head, Skip to the range's first byte for a 206, then Read until it returns false.
// Over bytes in memory and over a real file; the log lines it writes.
#include "player/browser/range_file_resource_handler.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/logger.h"
#include "support/bound_thread.h"
#include "support/test_env.h"

namespace {

// The engine calls every method on its I/O thread; the test thread plays it.
velkor::test::BoundThread gThread(TID_IO);

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(i % 251);
  return bytes;
}

struct Answer {
  int status = 0;
  std::string statusText;
  std::string mimeType;
  CefResponse::HeaderMap headers;
  int64_t length = 0;
  std::vector<uint8_t> body;
  int reads = 0;
};

CefRefPtr<CefRequest> requestWith(const std::string& headerName, const std::string& value) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL("https://content/file.bin");
  if (!headerName.empty())
    request->SetHeaderMap({{headerName, value}});
  return request;
}

// The engine's sequence, with a read buffer of `bufferSize` bytes.
Answer drive(CefRefPtr<RangeFileResourceHandler> handler,
             CefRefPtr<CefRequest> request,
             int bufferSize = 4096) {
  Answer answer;
  bool handleRequest = false;
  EXPECT_TRUE(handler->Open(request, handleRequest, nullptr));
  EXPECT_TRUE(handleRequest);
  CefRefPtr<CefResponse> response = CefResponse::Create();
  CefString redirect;
  handler->GetResponseHeaders(response, answer.length, redirect);
  EXPECT_TRUE(redirect.empty());
  answer.status = response->GetStatus();
  answer.statusText = response->GetStatusText();
  answer.mimeType = response->GetMimeType();
  response->GetHeaderMap(answer.headers);
  if (answer.status == 206) {
    auto range = answer.headers.find("Content-Range");
    int64_t first = std::stoll(range->second.ToString().substr(6));
    int64_t skipped = 0;
    for (int64_t done = 0; done < first; done += skipped)
      EXPECT_TRUE(handler->Skip(first - done, skipped, nullptr));
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
  int got = 0;
  while (handler->Read(buffer.data(), bufferSize, got, nullptr)) {
    ++answer.reads;
    answer.body.insert(answer.body.end(), buffer.begin(), buffer.begin() + got);
    if (answer.reads > 100000)
      break;
  }
  EXPECT_EQ(got, 0);
  return answer;
}

std::string header(const Answer& answer, const std::string& name) {
  auto it = answer.headers.find(name);
  return it == answer.headers.end() ? "(none)" : it->second.ToString();
}

// Log lines of this process that contain `needle`, written after `from` entries.
std::vector<std::string> linesWith(size_t from, const std::string& needle) {
  std::vector<std::string> lines;
  auto history = Logger::snapshot();
  for (size_t i = from; i < history.size(); ++i) {
    if (history[i].text.find(needle) != std::string::npos)
      lines.push_back(history[i].text.substr(history[i].text.find(needle)));
  }
  return lines;
}

struct RangeCase {
  std::string headerName;
  std::string value;
  int status;
  std::string contentRange;  // "(none)" for a full answer
  int64_t length;            // -1 for a full answer
  size_t first;              // first byte of the body
  size_t count;              // bytes of the body
  std::string warning;       // expected WARNING line, "" for none
};

// Sizes: the resource has 100 bytes.
const RangeCase kRangeCases[] = {
    {"", "", 200, "(none)", -1, 0, 100, ""},
    {"Range", "bytes=0-", 206, "bytes 0-99/100", 100, 0, 100, ""},
    {"Range", "bytes=0-9", 206, "bytes 0-9/100", 10, 0, 10, ""},
    {"Range", "bytes=10-19", 206, "bytes 10-19/100", 10, 10, 10, ""},
    {"Range", "bytes=10-", 206, "bytes 10-99/100", 90, 10, 90, ""},
    {"Range", "bytes=5-5", 206, "bytes 5-5/100", 1, 5, 1, ""},
    {"Range", "bytes=99-99", 206, "bytes 99-99/100", 1, 99, 1, ""},
    {"Range", "bytes= 7-9", 206, "bytes 7-9/100", 3, 7, 3, ""},
    {"Range", "bytes=0-99,200-299", 206, "bytes 0-99/100", 100, 0, 100, ""},
    {"Range", "bytes=2-4,6-8", 206, "bytes 2-4/100", 3, 2, 3, ""},
    {"Range", "bytes=0-100", 200, "(none)", -1, 0, 100,
     "[RangeFileResourceHandler] Invalid range: start= 0 , end= 100 , total_size= 100"},
    {"Range", "bytes=100-", 200, "(none)", -1, 0, 100,
     "[RangeFileResourceHandler] Invalid range: start= 100 , end= 99 , total_size= 100"},
    {"Range", "bytes=20-10", 200, "(none)", -1, 0, 100,
     "[RangeFileResourceHandler] Invalid range: start= 20 , end= 10 , total_size= 100"},
    {"Range", "bytes=-5", 200, "(none)", -1, 0, 100, ""},
    {"Range", "bytes=-10", 200, "(none)", -1, 0, 100, ""},
    {"Range", "bytes=abc-", 200, "(none)", -1, 0, 100, ""},
    {"Range", "bytes=5", 200, "(none)", -1, 0, 100, ""},
    {"Range", "items=0-5", 200, "(none)", -1, 0, 100, ""},
    {"Range", "bytes=99999999999999999999-", 200, "(none)", -1, 0, 100, ""},
    {"Range", "bytes=1-x", 200, "(none)", -1, 0, 100, ""},
    {"range", "bytes=10-19", 200, "(none)", -1, 0, 100, ""},
};

class RangeTable : public ::testing::TestWithParam<bool> {};

TEST_P(RangeTable, AnswersEachRangeValueAsSpecified) {
  const bool fromFile = GetParam();
  const std::vector<uint8_t> bytes = pattern(100);
  std::filesystem::path file = velkor::test::makeTempDir("range") / "file.bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 100);

  for (const RangeCase& c : kRangeCases) {
    SCOPED_TRACE(c.headerName + ": " + c.value);
    CefRefPtr<RangeFileResourceHandler> handler =
        fromFile ? new RangeFileResourceHandler("video/mp4", 100,
                                                CefStreamReader::CreateForFile(file.string()))
                 : new RangeFileResourceHandler("video/mp4", bytes);
    size_t before = Logger::snapshot().size();
    Answer answer = drive(handler, requestWith(c.headerName, c.value));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.statusText, c.status == 206 ? "Partial Content" : "OK");
    EXPECT_EQ(answer.mimeType, "video/mp4");
    EXPECT_EQ(header(answer, "Content-Range"), c.contentRange);
    EXPECT_EQ(header(answer, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "https://player");
    EXPECT_EQ(answer.headers.size(), c.status == 206 ? 3u : 2u);
    EXPECT_EQ(answer.length, c.length);
    EXPECT_EQ(answer.body,
              std::vector<uint8_t>(bytes.begin() + c.first, bytes.begin() + c.first + c.count));
    auto warnings = linesWith(before, "[RangeFileResourceHandler] Invalid range");
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], c.warning);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFile,
                         RangeTable,
                         ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(RangeFileResourceHandlerTest, ReadStopsAtTheRangeEndWhateverTheBufferSize) {
  CefRefPtr<RangeFileResourceHandler> handler =
      new RangeFileResourceHandler("application/octet-stream", pattern(100));
  bool handleRequest = false;
  ASSERT_TRUE(handler->Open(requestWith("Range", "bytes=10-19"), handleRequest, nullptr));
  int64_t skipped = 0;
  ASSERT_TRUE(handler->Skip(10, skipped, nullptr));
  EXPECT_EQ(skipped, 10);
  uint8_t buffer[64] = {};
  int got = 0;
  ASSERT_TRUE(handler->Read(buffer, sizeof buffer, got, nullptr));
  EXPECT_EQ(got, 10);
  EXPECT_EQ(buffer[0], 10);
  EXPECT_EQ(buffer[9], 19);
  EXPECT_FALSE(handler->Read(buffer, sizeof buffer, got, nullptr));
  EXPECT_EQ(got, 0);
}

TEST(RangeFileResourceHandlerTest, SkipMovesExactlyAsFarAsAskedAndTheStreamAllows) {
  CefRefPtr<RangeFileResourceHandler> handler =
      new RangeFileResourceHandler("text/plain", pattern(100));
  int64_t skipped = -1;
  EXPECT_FALSE(handler->Skip(0, skipped, nullptr));
  EXPECT_EQ(skipped, 0);
  EXPECT_TRUE(handler->Skip(30, skipped, nullptr));
  EXPECT_EQ(skipped, 30);
  // A memory stream stops at its end.
  EXPECT_TRUE(handler->Skip(500, skipped, nullptr));
  EXPECT_EQ(skipped, 70);
  EXPECT_FALSE(handler->Skip(1, skipped, nullptr));
  EXPECT_EQ(skipped, 0);
}

TEST(RangeFileResourceHandlerTest, EmptyResourceHasNoStreamAndIsNeverPartial) {
  CefRefPtr<RangeFileResourceHandler> handler =
      new RangeFileResourceHandler("text/html", std::vector<uint8_t>());
  size_t before = Logger::snapshot().size();
  Answer answer = drive(handler, requestWith("Range", "bytes=0-"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.length, -1);
  EXPECT_TRUE(answer.body.empty());
  EXPECT_EQ(answer.reads, 0);
  EXPECT_EQ(linesWith(before, "[RangeFileResourceHandler] Invalid range"),
            std::vector<std::string>{
                "[RangeFileResourceHandler] Invalid range: start= 0 , end= -1 , total_size= 0"});
  int64_t skipped = -1;
  EXPECT_FALSE(handler->Skip(5, skipped, nullptr));
  EXPECT_EQ(skipped, 0);
}

TEST(RangeFileResourceHandlerTest, LargeFileIsReadInChunksOfTheEngineBuffer) {
  constexpr size_t kSize = 8 * 1024 * 1024 + 17;
  std::filesystem::path file = velkor::test::makeTempDir("large") / "large.bin";
  std::vector<uint8_t> bytes = pattern(kSize);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), kSize);
  CefRefPtr<RangeFileResourceHandler> handler = new RangeFileResourceHandler(
      "video/mp4", static_cast<int64_t>(kSize), CefStreamReader::CreateForFile(file.string()));
  Answer answer = drive(handler, requestWith("Range", "bytes=1000-"), 65536);
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(header(answer, "Content-Range"),
            "bytes 1000-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize));
  EXPECT_EQ(answer.length, static_cast<int64_t>(kSize - 1000));
  ASSERT_EQ(answer.body.size(), kSize - 1000);
  EXPECT_TRUE(std::equal(answer.body.begin(), answer.body.end(), bytes.begin() + 1000));
  EXPECT_EQ(answer.reads, static_cast<int>((kSize - 1000 + 65535) / 65536));
}

TEST(RangeFileResourceHandlerTest, LogsOpenRangeAndResponseAtVerbose) {
  CefRefPtr<RangeFileResourceHandler> handler =
      new RangeFileResourceHandler("text/plain", pattern(100));
  size_t before = Logger::snapshot().size();
  drive(handler, requestWith("Range", "bytes=10-19"));
  handler->Cancel();
  auto lines = linesWith(before, "[RangeFileResourceHandler]");
  std::vector<std::string> expected = {
      "[RangeFileResourceHandler] Open called for URL:  https://content/file.bin",
      "[RangeFileResourceHandler] Received Range:  bytes=10-19",
      "[RangeFileResourceHandler] Partial content: offset= 10 , end= 20",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split
      "[RangeFileResourceHandler] Responding with 206 Partial Content, Content-Range:  bytes "
      "10-19/100",
      "[RangeFileResourceHandler] Skipped  10  bytes tell: 10",
      "[RangeFileResourceHandler] End of stream reached end, tell 20 20",
      "[RangeFileResourceHandler] Cancel called",
  };
  EXPECT_EQ(lines, expected);
  auto history = Logger::snapshot();
  for (size_t i = before; i < history.size(); ++i)
    EXPECT_NE(history[i].text.find("[VERBOSE]"), std::string::npos) << history[i].text;
}

}  // namespace
