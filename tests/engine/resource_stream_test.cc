// Stream readers over files and memory, the stream resource handler, and request and
// response fields.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "engine/browser/cef_request.h"
#include "engine/browser/cef_response.h"
#include "engine/browser/cef_stream.h"
#include "engine/browser/cef_stream_resource_handler.h"
#include "support/test_env.h"

namespace {

// Reads from the current position, not from the start. With an item size of 1 the result of Read
// is a byte count, and 0 ends the loop. `chunk` must be above 0, or nothing would be read.
std::string readAll(CefRefPtr<CefStreamReader> reader, size_t chunk) {
  std::string text;
  std::vector<char> buffer(chunk);
  for (size_t got; (got = reader->Read(buffer.data(), 1, buffer.size())) > 0;)
    text.append(buffer.data(), got);
  return text;
}

// Both forms behave alike over the same bytes.
class StreamReaderTest : public ::testing::TestWithParam<bool> {
 protected:
  // The test parameter picks the form: true for a file, false for memory.
  CefRefPtr<CefStreamReader> make(const std::string& bytes) {
    if (!GetParam())
      return CefStreamReader::CreateForData(bytes.data(), bytes.size());
    auto file = velkor::test::makeTempDir("stream") / "bytes.bin";
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before the reader opens it.
    std::ofstream(file, std::ios::binary) << bytes;
    return CefStreamReader::CreateForFile(file.string());
  }
};

// One reader is moved through ten digits, so each expectation depends on the position the previous
// step left behind.
TEST_P(StreamReaderTest, ReadsSeeksAndTells) {
  auto reader = make("0123456789");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Tell(), 0);
  EXPECT_FALSE(reader->Eof());
  char buffer[4];
  EXPECT_EQ(reader->Read(buffer, 1, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // Seek returns 0 on success, not the new offset; that comes from Tell: 4 bytes read plus 2
  // skipped make 6.
  EXPECT_EQ(reader->Seek(2, SEEK_CUR), 0);
  EXPECT_EQ(reader->Tell(), 6);
  // In chunks of 3 this reads "678", then the short rest "9", then 0.
  EXPECT_EQ(readAll(reader, 3), "6789");
  EXPECT_TRUE(reader->Eof());
  // Three before the end of ten bytes is offset 7. Seeking back must also make a reader that had
  // reached its end readable again.
  EXPECT_EQ(reader->Seek(-3, SEEK_END), 0);
  EXPECT_EQ(readAll(reader, 100), "789");
  EXPECT_EQ(reader->Seek(1, SEEK_SET), 0);
  // Whole items only: 9 bytes left make two items of 4.
  char items[12];
  EXPECT_EQ(reader->Read(items, 4, 3), 2u);
  EXPECT_EQ(std::string(items, 8), "12345678");
  // Offset 1 plus two items of 4 is 9: the single byte left over was not consumed as part of a
  // third item.
  EXPECT_EQ(reader->Tell(), 9);
  // 9 - 100 lies before the start, so the seek fails and the position stays as it was.
  EXPECT_EQ(reader->Seek(-100, SEEK_CUR), -1);
  EXPECT_EQ(reader->Tell(), 9);
}

// Names the instances File and Data instead of 0 and 1 in the test output.
INSTANTIATE_TEST_SUITE_P(FileAndData,
                         StreamReaderTest,
                         ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "File" : "Data"; });

TEST(StreamReaderFileTest, OpensOnlyReadableRegularFiles) {
  auto dir = velkor::test::makeTempDir("open");
  EXPECT_FALSE(CefStreamReader::CreateForFile((dir / "missing.bin").string()));
  // A directory needs its own check, since on Linux fopen can open one for reading and only the
  // later read fails.
  EXPECT_FALSE(CefStreamReader::CreateForFile(dir.string()));
  { std::ofstream create(dir / "empty.bin"); }
  // An empty file is valid, not an error: it gives a reader that is at its end before any read.
  auto empty = CefStreamReader::CreateForFile((dir / "empty.bin").string());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Eof());
  EXPECT_EQ(readAll(empty, 8), "");
}

// Opening a FIFO for reading normally blocks until some process opens it for writing, so the
// reader has to detect the file type without such a blocking open.
TEST(StreamReaderFileTest, RefusesAFifoWithoutWaitingForAWriter) {
  const auto fifo = velkor::test::makeTempDir("fifo") / "live.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Runs on its own thread, so that a blocked open shows up as a timeout and does not hang the
  // test.
  auto opened =
      std::async(std::launch::async, [&] { return CefStreamReader::CreateForFile(fifo.string()); });
  const bool returned = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Without this release a blocked open would also block get() below, and the future's destructor,
  // which waits for an async task.
  if (!returned) {
    // A writer lets a reader blocked in open go on.
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails when no reader has the FIFO open, in which case there
    // is nothing to close.
    if (fd >= 0)
      close(fd);
  }
  EXPECT_TRUE(returned);
  EXPECT_FALSE(opened.get());
}

TEST(StreamReaderDataTest, KeepsItsOwnCopyAndStopsAtTheEnd) {
  std::string bytes = "abc";
  auto reader = CefStreamReader::CreateForData(bytes.data(), bytes.size());
  // Overwrites the source after creation; the "abc" read below can then only come from the
  // reader's copy.
  bytes = "xyz";
  // A seek past the end of memory succeeds but stops at the end: asked for 10, it lands on 3.
  EXPECT_EQ(reader->Seek(10, SEEK_SET), 0);
  EXPECT_EQ(reader->Tell(), 3);
  EXPECT_EQ(reader->Seek(0, SEEK_SET), 0);
  EXPECT_EQ(readAll(reader, 2), "abc");
  // A null pointer is accepted only with size 0, as an empty stream; with size 5 there is nothing
  // to copy and no reader is made.
  EXPECT_TRUE(CefStreamReader::CreateForData(nullptr, 0));
  EXPECT_FALSE(CefStreamReader::CreateForData(nullptr, 5));
}

// The 13 bytes are split three ways: Read takes "404 N", Skip passes over "ot F", and the loop
// collects "ound".
TEST(StreamResourceHandlerTest, AnswersWithItsFieldsAndStreamsTheBody) {
  std::string text = "404 Not Found";
  CefRefPtr<CefStreamResourceHandler> handler(
      new CefStreamResourceHandler(404, "Not Found", "text/plain", {{"X-A", "1"}},
                                   CefStreamReader::CreateForData(text.data(), text.size())));
  bool handle = false;
  EXPECT_TRUE(handler->Open(CefRequest::Create(), handle, nullptr));
  EXPECT_TRUE(handle);
  auto response = CefResponse::Create();
  // Starts at 5 so that the -1 checked below, meaning an unknown length, must have been written by
  // the handler.
  int64_t length = 5;
  CefString redirect;
  handler->GetResponseHeaders(response, length, redirect);
  EXPECT_EQ(response->GetStatus(), 404);
  EXPECT_EQ(response->GetStatusText(), "Not Found");
  EXPECT_EQ(response->GetMimeType(), "text/plain");
  CefResponse::HeaderMap headers;
  response->GetHeaderMap(headers);
  EXPECT_EQ(headers, (CefResponse::HeaderMap{{"X-A", "1"}}));
  EXPECT_EQ(length, -1);
  EXPECT_TRUE(redirect.empty());

  char buffer[5];
  int got = 0;
  EXPECT_TRUE(handler->Read(buffer, sizeof buffer, got, nullptr));
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "404 N");
  int64_t skipped = 0;
  EXPECT_TRUE(handler->Skip(4, skipped, nullptr));
  EXPECT_EQ(skipped, 4);
  std::string rest;
  while (handler->Read(buffer, sizeof buffer, got, nullptr))
    rest.append(buffer, static_cast<size_t>(got));
  EXPECT_EQ(rest, "ound");
  // The final Read that returned false also set the count to 0 and did not leave the previous
  // count in place.
  EXPECT_EQ(got, 0);
}

// Skip reports the distance really moved and fails when that is not positive. From offset 0, a
// skip of 25 over ten bytes gives 10 and succeeds; one more byte then gives 0 and fails.
TEST(StreamResourceHandlerTest, SkipFailsWhenTheStreamDoesNotMove) {
  std::string text = "0123456789";
  CefRefPtr<CefStreamResourceHandler> handler(new CefStreamResourceHandler(
      "text/plain", CefStreamReader::CreateForData(text.data(), text.size())));
  int64_t skipped = -1;
  EXPECT_FALSE(handler->Skip(0, skipped, nullptr));
  EXPECT_EQ(skipped, 0);
  // A memory stream stops at its end: a skip past it moves only to the end.
  EXPECT_TRUE(handler->Skip(25, skipped, nullptr));
  EXPECT_EQ(skipped, 10);
  EXPECT_FALSE(handler->Skip(1, skipped, nullptr));
  EXPECT_EQ(skipped, 0);
  // A seek before the start fails.
  EXPECT_FALSE(handler->Skip(-20, skipped, nullptr));
  EXPECT_EQ(skipped, 0);
}

// The map holds names exactly as set and its lookup is case-sensitive; only the ByName calls
// ignore case.
TEST(RequestTest, KeepsHeadersAsSentAndFindsThemIgnoringCase) {
  auto request = CefRequest::Create();
  EXPECT_EQ(request->GetMethod(), "GET");
  request->SetHeaderMap({{"Range", "bytes=0-"}, {"Accept", "a"}, {"Accept", "b"}});
  CefRequest::HeaderMap map;
  request->GetHeaderMap(map);
  EXPECT_EQ(map.count("Range"), 1u);
  EXPECT_EQ(map.count("range"), 0u);
  EXPECT_EQ(request->GetHeaderByName("range"), "bytes=0-");
  // With two Accept values, the first one set is returned.
  EXPECT_EQ(request->GetHeaderByName("ACCEPT"), "a");
  EXPECT_EQ(request->GetHeaderByName("User-Agent"), "");

  request->SetHeaderByName("accept", "c", false);  // exists: left alone
  EXPECT_EQ(request->GetHeaderByName("Accept"), "a");
  request->SetHeaderByName("accept", "c", true);  // replaces both
  // The map still holds the earlier entries; the equality below shows that GetHeaderMap replaces
  // its content and does not append. The stored name is now "accept", as spelled in the replacing
  // call.
  request->GetHeaderMap(map);
  EXPECT_EQ(map, (CefRequest::HeaderMap{{"Range", "bytes=0-"}, {"accept", "c"}}));
  request->SetHeaderByName("User-Agent", "ua", false);  // missing: added
  EXPECT_EQ(request->GetHeaderByName("user-agent"), "ua");
  request->SetHeaderByName("Range", "", true);  // empty value removes
  request->GetHeaderMap(map);
  EXPECT_EQ(map.count("Range"), 0u);
}

}  // namespace
