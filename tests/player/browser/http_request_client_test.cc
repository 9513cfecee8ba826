// HTTPRequestClient and DownloadRegistry against the URL request test server on
// loopback, writing into the sandbox's campaigns folder. The test's main thread is
// TID_UI; the engine's IO thread does the transfers. Run as root, main first puts a
// 4 MiB tmpfs at campaigns/full in a mount namespace of this process for the disk-full
// case.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "common/path.h"
#include "common/sha1.h"
#include "engine/cef_json.h"
#include "engine/thread_registry.h"
#include "player/browser/download_registry.h"
#include "player/browser/http_request_client.h"
#include "player/renderer/file_manager_renderer.h"
#include "support/file_text.h"
#include "support/log_mark.h"
#include "support/test_env.h"
#include "support/url_request_test_support.h"

namespace fs = std::filesystem;

namespace {

using velkor::test::readFile;

using velkor::test::patternByte;
using velkor::test::UrlTestServer;

// Set by mountFullFolder before any test runs; while false, the disk-full test skips itself and
// prints g_fullMountError.
bool g_fullMounted = false;
std::string g_fullMountError;

// Runs the main context on the test thread until done() holds or the time is up. done() is tested
// before the deadline, so a condition that already holds succeeds even with a timeout of 0.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    // The iteration does not block, as a blocking one could sleep past the deadline. The 1 ms
    // sleep comes only when no source was ready.
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The condition never holds, so this always runs the loop for the full time. Tests use it to catch
// events that must not come, such as a second completion.
void runFor(int ms) {
  runUntil([] { return false; }, ms);
}

// Each byte depends only on its offset, as in the server's bodies. pattern(400) therefore equals
// the first 400 bytes of pattern(1000), which the resume tests build on.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(patternByte(static_cast<int64_t>(i)));
  return bytes;
}

std::string sha1Of(const std::string& bytes) {
  Sha1 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.finalize();
}

// Replaces what the file held. The stream is a temporary, so the file is flushed and closed when
// the statement ends, before a download can look at it.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Keeps every report for later checks. Progress arrives through Success and the final report
// through Failure, even when the download went well, so completions also holds the reports with
// status 200.
class RecordingCallback : public IpcDownloadCallback {
 public:
  RecordingCallback() : IpcDownloadCallback(0, nullptr, -1, 0) {}
  void Success(const std::string& json) override { progress.push_back(json); }
  void Failure(int, const std::string& json) override { completions.push_back(json); }

  std::vector<std::string> progress;
  std::vector<std::string> completions;
};

// The status starts at -1, so a missing or unreadable report can't be taken for a failed download,
// which reports 0.
struct Report {
  int status = -1;
  std::string message;
  CefRefPtr<CefDictionaryValue> dictionary;
};

// Text that isn't a JSON object gives the default Report with a null dictionary; check the status
// before using the dictionary.
Report parse(const std::string& json) {
  Report report;
  CefRefPtr<CefValue> value = CefParseJSON(json, JSON_PARSER_RFC);
  if (!value || value->GetType() != VTYPE_DICTIONARY)
    return report;
  report.dictionary = value->GetDictionary();
  report.status = report.dictionary->GetInt("status");
  report.message = report.dictionary->GetString("message").ToString();
  return report;
}

// One running download with its recorded reports. Its references keep client and callback alive
// after the transfer ends, so that a late second completion would still be counted.
class Download {
 public:
  // The transfer starts here, so the item must be filled in before the object is made.
  explicit Download(CefRefPtr<CefDictionaryValue> item, int browserId = 1) {
    callback = new RecordingCallback;
    client = new HTTPRequestClient(item, callback, browserId);
    client->fetch();
  }
  bool waitDone(int timeoutMs = 30000) {
    return runUntil([this] { return !callback->completions.empty(); }, timeoutMs);
  }
  // Reads the first completion; tests that must rule out a second one check the size of
  // completions themselves.
  Report completion() const {
    return callback->completions.empty() ? Report{} : parse(callback->completions.front());
  }

  CefRefPtr<RecordingCallback> callback;
  CefRefPtr<HTTPRequestClient> client;
};

// An empty argument leaves its key out altogether, which is how InvalidArguments makes items
// without a url or path.
CefRefPtr<CefDictionaryValue> item(const std::string& url, const std::string& path) {
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  if (!url.empty())
    dictionary->SetString("url", url);
  if (!path.empty())
    dictionary->SetString("path", path);
  return dictionary;
}

// One server serves the whole suite, and each test must leave the registry empty. A download still
// listed could block a path or answer to an id in the next test.
class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Thread binding and the IO thread belong to the process and are set up once, even if the
    // suite is run again by --gtest_repeat. The server is made anew each time.
    static bool started = false;
    if (!started) {
      started = true;
      engine::bindThread(TID_UI, g_main_context_default());
      engine::startIoThread();
    }
    server_ = new UrlTestServer;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void TearDown() override {
    // Every download has ended and left the registry.
    EXPECT_TRUE(runUntil([] { return DownloadRegistry::instance().size() == 0; }, 10000));
  }

  static std::string url(const std::string& path) { return server_->url(path); }
  static fs::path root() { return FileManagerRenderer::getRoot(); }
  // Asks the server which Range headers it saw, one per line, with "-" for a request that had
  // none. The list is itself fetched through a download, so call this after the download under
  // test has ended; its entry is then the last one.
  static std::vector<std::string> ranges() {
    Download ranges(item(url("/ranges"), "ranges.txt"));
    EXPECT_TRUE(ranges.waitDone());
    std::vector<std::string> lines;
    std::istringstream in(readFile(root() / "ranges.txt"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  static UrlTestServer* server_;
};

UrlTestServer* DownloadTest::server_ = nullptr;

// The same value goes into both fields. Fractions are cut off, so 1500.9 gives 1500. A timeout
// that isn't a number or ends up below 1 becomes 60000, as 0.5 does, and a huge one is capped at
// G_MAXUINT. A size that is negative, not a number or too big for 64 bits becomes 0, while 1e18
// still fits and is kept.
TEST(DownloadItemTest, ReadsNumbersSafely) {
  struct Case {
    CefRefPtr<CefValue> value;
    int64_t timeoutMs;
    uint64_t size;
  };
  auto intValue = [](int v) {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetInt(v);
    return value;
  };
  auto doubleValue = [](double v) {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDouble(v);
    return value;
  };
  CefRefPtr<CefValue> text = CefValue::Create();
  text->SetString("x");
  const std::vector<Case> cases = {
      {intValue(0), 60000, 0},
      {intValue(-1), 60000, 0},
      {text, 60000, 0},
      {doubleValue(1500.9), 1500, 1500},
      {intValue(1500), 1500, 1500},
      {doubleValue(std::nan("")), 60000, 0},
      {doubleValue(-3.5), 60000, 0},
      {doubleValue(1e300), static_cast<int64_t>(G_MAXUINT), 0},
      {doubleValue(-1e300), 60000, 0},
      {doubleValue(std::numeric_limits<double>::infinity()), static_cast<int64_t>(G_MAXUINT), 0},
      {doubleValue(0.5), 60000, 0},
      {doubleValue(1e18), static_cast<int64_t>(G_MAXUINT), 1000000000000000000ull},
  };
  for (const Case& c : cases) {
    CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
    dictionary->SetValue("timeoutMs", c.value);
    // Gives the second key a value object of its own instead of putting one object under two keys.
    dictionary->SetValue("size", c.value->Copy());
    const DownloadItemFields fields = HTTPRequestClient::readItem(dictionary);
    EXPECT_EQ(fields.timeoutMs, c.timeoutMs) << CefWriteJSON(c.value, 0).ToString();
    EXPECT_EQ(fields.size, c.size) << CefWriteJSON(c.value, 0).ToString();
  }
  EXPECT_EQ(HTTPRequestClient::readItem(CefDictionaryValue::Create()).timeoutMs, 60000);
}

TEST(DownloadItemTest, BuildsRequest) {
  CefRefPtr<CefDictionaryValue> dictionary = item("http://127.0.0.1:1/x", "x");
  dictionary->SetString("method", "post");
  dictionary->SetString("token", "secret-token");
  // Method names are matched by case: "post" is not taken and the request falls back to GET.
  EXPECT_EQ(HTTPRequestClient::buildRequest(dictionary)->GetMethod().ToString(), "GET");
  dictionary->SetString("method", "POST");
  CefRefPtr<CefDictionaryValue> headers = CefDictionaryValue::Create();
  // The item has a "token" of its own as well; the one in "headers" wins.
  headers->SetString("token", "from-headers");
  headers->SetString("X-One", "1");
  // Only string headers are sent, so this number is dropped rather than converted.
  headers->SetInt("X-Number", 2);
  dictionary->SetDictionary("headers", headers);
  CefRefPtr<CefRequest> request = HTTPRequestClient::buildRequest(dictionary);
  EXPECT_EQ(request->GetMethod().ToString(), "POST");
  EXPECT_EQ(request->GetHeaderByName("token").ToString(), "from-headers");
  EXPECT_EQ(request->GetHeaderByName("X-One").ToString(), "1");
  EXPECT_TRUE(request->GetHeaderByName("X-Number").empty());
}

TEST(DownloadItemTest, ThrottlesProgress) {
  // With a known length the bytes since the last report decide: for 1000000 bytes, 2000 are enough
  // and 1999 are not. The counter plays no part, as 5 still reports and 0 does not. In the third
  // case 12000 - 10000 is again 2000.
  EXPECT_TRUE(HTTPRequestClient::shouldReport(2000, 1000000, 0, 5));
  EXPECT_FALSE(HTTPRequestClient::shouldReport(1999, 1000000, 0, 0));
  EXPECT_TRUE(HTTPRequestClient::shouldReport(12000, 1000000, 10000, 3));
  // Without a length: the 1st, 12th and 23rd event of a counter that wraps after 10.
  std::vector<int> reported;
  int counter = 0;
  for (int event = 1; event <= 25; ++event) {
    if (HTTPRequestClient::shouldReport(event * 100, -1, 0, counter))
      reported.push_back(event);
    // The counter takes the eleven values 0 to 10 and a report goes out at 0. Event 11 sees 10,
    // the counter wraps, and event 12 sees 0 again.
    if (++counter > 10)
      counter = 0;
  }
  EXPECT_EQ(reported, (std::vector<int>{1, 12, 23}));
}

// User info is looked for only between the scheme and the first slash, so an @ in the path or
// query stays. With several, the last one before the host ends it: "a@b@host" gives "host". Text
// without a scheme is returned as it is.
TEST(DownloadItemTest, LogsUrlsWithoutUserInfo) {
  EXPECT_EQ(HTTPRequestClient::urlForLog("http://user:pw@host:8/a?b@c"), "http://host:8/a?b@c");
  EXPECT_EQ(HTTPRequestClient::urlForLog("https://host/x@y"), "https://host/x@y");
  EXPECT_EQ(HTTPRequestClient::urlForLog("https://a@b@host/"), "https://host/");
  EXPECT_EQ(HTTPRequestClient::urlForLog("not a url"), "not a url");
}

TEST_F(DownloadTest, NewFileWithSha) {
  const std::string body = pattern(300000);
  CefRefPtr<CefDictionaryValue> request = item(url("/pattern?size=300000"), "new/file.bin");
  request->SetString("sha", sha1Of(body));
  request->SetString("token", "token-never-logged");
  Download download(request);
  ASSERT_TRUE(download.waitDone());
  const Report report = download.completion();
  EXPECT_EQ(report.status, 200);
  EXPECT_EQ(report.message, "OK");
  EXPECT_EQ(report.dictionary->GetDouble("current"), 300000);
  EXPECT_EQ(report.dictionary->GetDictionary("headers")->GetString("Content-Length").ToString(),
            "300000");
  EXPECT_FALSE(download.callback->progress.empty());
  EXPECT_EQ(readFile(root() / "new/file.bin"), body);
  // The body is collected in a ".partial" file beside the destination, which must be gone once the
  // download has succeeded.
  EXPECT_FALSE(fs::exists(root() / "new/file.bin.partial"));
  // Searches all log entries still held, not just this test's, for the token given in the item.
  for (const LogEntry& entry : Logger::snapshot())
    EXPECT_EQ(entry.text.find("token-never-logged"), std::string::npos) << entry.text;
}

TEST_F(DownloadTest, ResumesTemporaryFile) {
  const std::string body = pattern(1000);
  writeFile(root() / "resume.bin", "older version");
  // 400 of the 1000 bytes are already there, so the request asks for "bytes=400-" and the server's
  // 206 answer brings the other 600.
  writeFile(root() / "resume.bin.partial", body.substr(0, 400));
  CefRefPtr<CefDictionaryValue> request = item(url("/pattern?size=1000"), "resume.bin");
  request->SetInt("size", 1000);
  // The digest covers the whole file, so it matches only if the 400 bytes from the earlier attempt
  // are counted in.
  request->SetString("sha", sha1Of(body));
  Download download(request);
  ASSERT_TRUE(download.waitDone());
  EXPECT_EQ(download.completion().status, 206);
  EXPECT_EQ(readFile(root() / "resume.bin"), body);
  EXPECT_FALSE(fs::exists(root() / "resume.bin.partial"));
  const std::vector<std::string> seen = ranges();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "bytes=400-");
}

TEST_F(DownloadTest, FinishedFileIsNotExtended) {
  // A destination shorter than "size" is an older version, not a partial download.
  const std::string body = pattern(1000);
  writeFile(root() / "older.bin", body.substr(0, 400));
  CefRefPtr<CefDictionaryValue> request = item(url("/pattern?size=1000"), "older.bin");
  request->SetInt("size", 1000);
  Download download(request);
  ASSERT_TRUE(download.waitDone());
  EXPECT_EQ(download.completion().status, 200);
  EXPECT_EQ(readFile(root() / "older.bin"), body);
  // No Range was sent, although the 400 bytes on disk do match the start of the body.
  EXPECT_EQ(ranges().back(), "-");
}

TEST_F(DownloadTest, RestartsWhenRangeIsIgnored) {
  const std::string body = pattern(1000);
  // These bytes differ from the real body. When the server answers 200 with all 1000 bytes they
  // must be thrown away; appending would give a file of 1400 bytes that starts with 400 wrong
  // ones.
  writeFile(root() / "norange.bin.partial", std::string(400, 'x'));
  CefRefPtr<CefDictionaryValue> request = item(url("/norange?size=1000"), "norange.bin");
  request->SetInt("size", 1000);
  request->SetString("sha", sha1Of(body));
  Download download(request);
  ASSERT_TRUE(download.waitDone());
  EXPECT_EQ(download.completion().status, 200);
  EXPECT_EQ(readFile(root() / "norange.bin"), body);
  EXPECT_EQ(ranges().back(), "bytes=400-");
}

TEST_F(DownloadTest, PartialAnswerFromWrongOffsetFails) {
  writeFile(root() / "wrong.bin", "earlier");
  // The bytes on disk are right, but the 206 answer starts at another offset than the one asked
  // for. Joining the two would damage the file, so the request fails and the temporary file is
  // removed.
  writeFile(root() / "wrong.bin.partial", pattern(400));
  CefRefPtr<CefDictionaryValue> request = item(url("/wrongrange?size=1000"), "wrong.bin");
  request->SetInt("size", 1000);
  Download download(request);
  ASSERT_TRUE(download.waitDone());
  EXPECT_EQ(download.completion().message, "request-failed");
  EXPECT_EQ(readFile(root() / "wrong.bin"), "earlier");
  EXPECT_FALSE(fs::exists(root() / "wrong.bin.partial"));
  // Waits a little longer, since the failure must be reported once and not again when the transfer
  // itself ends.
  runFor(300);
  EXPECT_EQ(download.callback->completions.size(), 1u);
}

TEST_F(DownloadTest, ShaMismatchKeepsEarlierFile) {
  const std::string body = pattern(5000);
  // The second entry is the body's own digest in upper case. It is refused too: digests are
  // compared by case, and "sha" has to be in the lower-case form that sha1Of returns.
  for (const std::string& sha : {std::string(40, '0'), [&] {
                                   std::string upper = sha1Of(body);
                                   for (char& c : upper)
                                     c = static_cast<char>(toupper(c));
                                   return upper;
                                 }()}) {
    // Written anew in each pass, so that every mismatch is checked against an existing
    // destination.
    writeFile(root() / "sha.bin", "earlier");
    CefRefPtr<CefDictionaryValue> request = item(url("/pattern?size=5000"), "sha.bin");
    request->SetString("sha", sha);
    Download download(request);
    ASSERT_TRUE(download.waitDone());
    const Report report = download.completion();
    EXPECT_EQ(report.status, 0) << sha;
    EXPECT_EQ(report.message, "sha-mismatch") << sha;
    EXPECT_EQ(readFile(root() / "sha.bin"), "earlier") << sha;
    EXPECT_FALSE(fs::exists(root() / "sha.bin.partial")) << sha;
  }
}

TEST_F(DownloadTest, ErrorAnswerReplacesNothing) {
  writeFile(root() / "kept.bin", "earlier");
  Download download(item(url("/missing"), "kept.bin"));
  ASSERT_TRUE(download.waitDone());
  const Report report = download.completion();
  EXPECT_EQ(report.status, 404);
  // For an HTTP error the message is the server's status text; the client's own failures use fixed
  // words such as "request-failed".
  EXPECT_EQ(report.message, "Not Found");
  EXPECT_EQ(readFile(root() / "kept.bin"), "earlier");
  EXPECT_FALSE(fs::exists(root() / "kept.bin.partial"));
}

// A resumed request that gets an error answer (the server's file is no longer larger
// than the temporary file: 416) starts the next download from zero. With a "sha" it is a
// mismatch; without one the answer's status is reported. Either way the temporary file
// goes and the destination stays.
TEST_F(DownloadTest, ErrorAnswerToAResumeStartsTheNextDownloadFromZero) {
  const std::string body = pattern(400);
  for (const bool withSha : {true, false}) {
    SCOPED_TRACE(withSha ? "with sha" : "without sha");
    writeFile(root() / "gone.bin", "earlier");
    writeFile(root() / "gone.bin.partial", pattern(400));
    CefRefPtr<CefDictionaryValue> request = item(url("/pattern?size=400"), "gone.bin");
    // A size above the 400 bytes on disk makes the temporary file look unfinished, so it is
    // resumed. The server's file ends at 400 too, so "bytes=400-" has nothing to deliver and gets
    // 416.
    request->SetInt("size", 1000);
    if (withSha)
      request->SetString("sha", sha1Of(pattern(1000)));
    Download download(request);
    ASSERT_TRUE(download.waitDone());
    const Report report = download.completion();
    EXPECT_EQ(report.status, withSha ? 0 : 416);
    EXPECT_EQ(report.message, withSha ? "sha-mismatch" : "Requested Range Not Satisfiable");
    EXPECT_EQ(readFile(root() / "gone.bin"), "earlier");
    EXPECT_FALSE(fs::exists(root() / "gone.bin.partial"));
    EXPECT_EQ(ranges().back(), "bytes=400-");

    // The next download of the path asks for the whole file.
    CefRefPtr<CefDictionaryValue> again = item(url("/pattern?size=400"), "gone.bin");
    // The same size as before, so the missing temporary file alone explains why no Range is sent
    // this time. The 400 bytes that arrive are accepted with status 200 although "size" says 1000.
    again->SetInt("size", 1000);
    Download next(again);
    ASSERT_TRUE(next.waitDone());
    EXPECT_EQ(next.completion().status, 200);
    EXPECT_TRUE(readFile(root() / "gone.bin") == body);
    EXPECT_EQ(ranges().back(), "-");
  }
}

// An answer that ends before its announced length is a failed request: the destination
// stays, what came is kept for a resume.
TEST_F(DownloadTest, ShortAnswerFailsAndKeepsWhatCameForAResume) {
  for (const char* version : {"", "&version=1.0"}) {
    SCOPED_TRACE(version);
    writeFile(root() / "short.bin", "earlier");
    // The first pass leaves its 50000 bytes here; without this the second pass would not start
    // from the same state.
    fs::remove(root() / "short.bin.partial");
    Download download(
        item(url(std::string("/short?size=100000&sent=50000") + version), "short.bin"));
    ASSERT_TRUE(download.waitDone());
    const Report report = download.completion();
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.message, "request-failed");
    // Comparing inside EXPECT_TRUE keeps the file contents out of a failure message.
    EXPECT_TRUE(readFile(root() / "short.bin") == "earlier");
    EXPECT_TRUE(readFile(root() / "short.bin.partial") == pattern(50000));
  }
}

// A redirect to a local file fails and leaves no temporary file behind.
TEST_F(DownloadTest, RedirectToAFileFailsWithoutTraces) {
  Download download(item(url("/tofile"), "tofile.bin"));
  ASSERT_TRUE(download.waitDone());
  EXPECT_EQ(download.completion().message, "request-failed");
  EXPECT_FALSE(fs::exists(root() / "tofile.bin"));
  EXPECT_FALSE(fs::exists(root() / "tofile.bin.partial"));
}

// A download's temporary file is one of its files: a second download whose destination
// is the first one's temporary file, or whose temporary file is the first one's
// destination, overlaps it.
TEST_F(DownloadTest, TemporaryFilesOverlapToo) {
  struct Case {
    const char* first;
    const char* second;
  };
  // In the first pair the second destination is the first download's temporary file. In the other,
  // the second download's temporary file, "busy.bin.partial", is the first one's destination.
  for (const Case& c :
       {Case{"busy.bin", "busy.bin.partial"}, Case{"busy.bin.partial", "busy.bin"}}) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    const std::string body = pattern(200000);
    CefRefPtr<CefDictionaryValue> request = item(url("/slow?size=200000"), c.first);
    request->SetString("sha", sha1Of(body));
    Download first(request);
    // Progress shows that the first download is under way and holds its files before the second
    // one starts.
    ASSERT_TRUE(runUntil([&] { return !first.callback->progress.empty(); }, 30000));
    Download second(item(url("/pattern?size=50"), c.second));
    ASSERT_TRUE(second.waitDone());
    EXPECT_EQ(second.completion().message, "overlapping-download-request");
    ASSERT_TRUE(first.waitDone());
    EXPECT_EQ(first.completion().status, 200);
    EXPECT_TRUE(readFile(root() / c.first) == body);
    // Both files go before the next pass, which uses the same names the other way round.
    // fs::remove merely returns false for a file that isn't there.
    fs::remove(root() / "busy.bin");
    fs::remove(root() / "busy.bin.partial");
  }
}

// A folder that cannot be made is logged with its error's category and code; the open
// that follows decides.
TEST_F(DownloadTest, ParentFolderFailureNamesCategoryAndCode) {
  const size_t mark = velkor::test::logMark();
  // A folder name of 300 characters is longer than the 255 bytes Linux file systems allow, so
  // creating it fails with ENAMETOOLONG, even for root.
  Download download(item(url("/pattern?size=10"), std::string(300, 'd') + "/x.bin"));
  ASSERT_TRUE(download.waitDone());
  EXPECT_EQ(download.completion().message, "open-failed");
  const std::vector<std::string> lines = velkor::test::logSince(mark);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[WARNING] [HTTPRequestClient] create parent directories failed generic "
                      ": " +
                          std::to_string(ENAMETOOLONG)),
            lines.end())
      << testing::PrintToString(lines);
}

TEST_F(DownloadTest, StallTimesOutOnce) {
  CefRefPtr<CefDictionaryValue> request = item(url("/stall"), "stall.bin");
  request->SetInt("timeoutMs", 1500);
  const auto start = std::chrono::steady_clock::now();
  Download download(request);
  ASSERT_TRUE(download.waitDone(10000));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // 100 ms below the timeout of 1500 ms, which leaves room for timer rounding.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
  EXPECT_EQ(download.completion().message, "request-timeout");
  // Longer than the timeout itself, so a timer that fired a second time would be noticed.
  runFor(2000);
  EXPECT_EQ(download.callback->completions.size(), 1u);
  EXPECT_FALSE(fs::exists(root() / "stall.bin"));
}

TEST_F(DownloadTest, AbortMidTransfer) {
  writeFile(root() / "abort.bin", "earlier");
  Download download(item(url("/slow?size=4000000"), "abort.bin"));
  ASSERT_TRUE(runUntil([&] { return !download.callback->progress.empty(); }, 10000));
  // The item has no "id", and such a download is listed under 0.
  HTTPRequestClient* found = DownloadRegistry::instance().find(0).get();
  EXPECT_EQ(found, download.client.get());
  download.client->abort();
  ASSERT_TRUE(download.waitDone());
  EXPECT_EQ(download.completion().message, "request-aborted");
  runFor(300);
  EXPECT_EQ(download.callback->completions.size(), 1u);
  EXPECT_EQ(readFile(root() / "abort.bin"), "earlier");
  // What arrived stays for a resume.
  EXPECT_GT(fs::file_size(root() / "abort.bin.partial"), 0u);
  // Less than the full body, which shows that the abort really came in the middle of the transfer.
  EXPECT_LT(fs::file_size(root() / "abort.bin.partial"), 4000000u);
}

TEST_F(DownloadTest, PathsOutsideTheFolderFailToOpen) {
  const fs::path outside = velkor::test::makeTempDir("outside");
  fs::create_directories(root());
  // A link inside the folder that leads out of it: the path looks harmless as text and only the
  // file system reveals where it ends.
  fs::create_directory_symlink(outside, root() / "link");
  fs::create_directories(root() / "afolder");
  // Two paths climb out with "..", one goes through the link, and the others name a folder, the
  // root or the link itself, none of which can be replaced by a file.
  for (const char* path : {"../x", "a/../../x", "link/x", "afolder", "/", "link"}) {
    Download download(item(url("/pattern?size=10"), path));
    ASSERT_TRUE(download.waitDone()) << path;
    EXPECT_EQ(download.completion().message, "open-failed") << path;
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(root().parent_path() / "x"));
  // The folder "a" must not exist either, so the path is refused before any parent folders are
  // made for it.
  EXPECT_FALSE(fs::exists(root() / "a"));
  // The link itself must survive and not be swapped for a downloaded file.
  EXPECT_TRUE(fs::is_symlink(root() / "link"));
  EXPECT_TRUE(fs::is_directory(root() / "afolder"));
}

TEST_F(DownloadTest, InvalidArguments) {
  struct Case {
    std::string url, path, message;
  };
  // The destination is checked before the url, so an item with neither reports the destination.
  for (const Case& c : std::vector<Case>{{url("/hello"), "", "invalid-argument-destination"},
                                         {"", "x.bin", "invalid-argument-url"},
                                         {"", "", "invalid-argument-destination"}}) {
    Download download(item(c.url, c.path));
    ASSERT_TRUE(download.waitDone());
    EXPECT_EQ(download.completion().message, c.message);
  }
  EXPECT_FALSE(fs::exists(root() / "x.bin"));
  EXPECT_FALSE(fs::exists(root() / "x.bin.partial"));
  // No callback: aborted at once, nothing to report to.
  CefRefPtr<HTTPRequestClient> orphan =
      new HTTPRequestClient(item(url("/hello"), "y.bin"), nullptr, 1);
  orphan->fetch();
  EXPECT_FALSE(fs::exists(root() / "y.bin.partial"));
}

TEST_F(DownloadTest, OverlappingDownloadLeavesFirstIntact) {
  const std::string body = pattern(200000);
  CefRefPtr<CefDictionaryValue> firstItem = item(url("/slow?size=200000"), "same.bin");
  // With the digest given, any byte of the second download that got into the shared temporary file
  // would end the first as a mismatch.
  firstItem->SetString("sha", sha1Of(body));
  Download first(firstItem);
  // The second download must start while the first is still running; otherwise there would be no
  // overlap to refuse.
  ASSERT_TRUE(runUntil([&] { return !first.callback->progress.empty(); }, 10000));
  Download second(item(url("/pattern?size=50"), "same.bin"));
  ASSERT_TRUE(second.waitDone());
  EXPECT_EQ(second.completion().message, "overlapping-download-request");
  ASSERT_TRUE(first.waitDone());
  EXPECT_EQ(first.completion().status, 200);
  EXPECT_EQ(readFile(root() / "same.bin"), body);
}

TEST_F(DownloadTest, ReusedIdStaysListedForItsOwnClient) {
  CefRefPtr<CefDictionaryValue> firstItem = item(url("/pattern?size=100"), "reuse-a.bin");
  firstItem->SetInt("id", 7);
  CefRefPtr<CefDictionaryValue> secondItem = item(url("/slow?size=4000000"), "reuse-b.bin");
  secondItem->SetInt("id", 7);
  // Despite the names, the slow download starts first. The quick one then takes the same id 7 and
  // ends while the slow one is still listed.
  Download second(secondItem);
  Download first(firstItem);
  ASSERT_TRUE(first.waitDone());
  EXPECT_EQ(first.completion().status, 200);
  // The end of the other id-7 download leaves this one listed: it can be found and
  // aborted, and it still blocks its path.
  EXPECT_EQ(DownloadRegistry::instance().find(7).get(), second.client.get());
  // The entry must be removed for the client that ended, not for its id. Removing by id 7 alone
  // could drop the running download and free its path for another one.
  EXPECT_TRUE(DownloadRegistry::instance().hasPath(second.client->destination()));
  DownloadRegistry::instance().find(7)->abort();
  ASSERT_TRUE(second.waitDone());
  EXPECT_EQ(second.completion().message, "request-aborted");
}

TEST_F(DownloadTest, AbortAllForBrowserAbortsOnlyThatBrowser) {
  Download a(item(url("/slow?size=4000000"), "browser-a1.bin"), 11);
  Download b(item(url("/slow?size=4000000"), "browser-a2.bin"), 11);
  // Belongs to browser 12 and is slow enough to be running when browser 11's downloads are
  // aborted.
  Download other(item(url("/slow?size=300000"), "browser-b.bin"), 12);
  // Waits until both downloads of browser 11 are moving, so the abort hits running transfers and
  // not ones that are still starting.
  ASSERT_TRUE(runUntil(
      [&] { return !a.callback->progress.empty() && !b.callback->progress.empty(); }, 10000));
  DownloadRegistry::instance().abortAllForBrowser(11);
  ASSERT_TRUE(a.waitDone());
  ASSERT_TRUE(b.waitDone());
  EXPECT_EQ(a.completion().message, "request-aborted");
  EXPECT_EQ(b.completion().message, "request-aborted");
  ASSERT_TRUE(other.waitDone());
  EXPECT_EQ(other.completion().status, 200);
  EXPECT_EQ(readFile(root() / "browser-b.bin"), pattern(300000));
}

TEST_F(DownloadTest, DiskFullIsWriteFailure) {
  if (!g_fullMounted)
    GTEST_SKIP() << "no 4 MiB tmpfs: " << g_fullMountError;
  writeFile(root() / "full/big.bin", "earlier");
  // 8388608 bytes are 8 MiB, twice what the 4 MiB file system holds, so a write fails partway with
  // ENOSPC.
  Download download(item(url("/pattern?size=8388608"), "full/big.bin"));
  ASSERT_TRUE(download.waitDone());
  EXPECT_EQ(download.completion().message, "write-failure");
  EXPECT_EQ(readFile(root() / "full/big.bin"), "earlier");
  // As after an abort, what was written stays for a resume.
  EXPECT_TRUE(fs::exists(root() / "full/big.bin.partial"));
  bool logged = false;
  // The system's own error text has to be in an entry logged as an error, since the completion
  // says just "write-failure".
  for (const LogEntry& entry : Logger::snapshot())
    logged = logged || (entry.text.find("[ERROR]") != std::string::npos &&
                        entry.text.find("No space left on device") != std::string::npos);
  EXPECT_TRUE(logged);
}

// A 4 MiB tmpfs at campaigns/full, seen by this process only.
void mountFullFolder() {
  const fs::path full = Path::getCampaignsFolderPath() / "full";
  fs::create_directories(full);
  // Needs root or CAP_SYS_ADMIN. It changes only the calling thread, and threads created later
  // inherit the new namespace, so it has to come before the IO thread is started.
  if (::unshare(CLONE_NEWNS) != 0) {
    g_fullMountError = std::string("unshare: ") + std::strerror(errno);
    return;
  }
  // Everything is made private first, otherwise the tmpfs could spread back to the rest of the
  // system through shared mounts. If that step fails, the || keeps the tmpfs from being mounted at
  // all.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=4m") != 0) {
    g_fullMountError = std::string("mount: ") + std::strerror(errno);
    return;
  }
  // Reached only when both steps worked; every earlier return leaves the reason in
  // g_fullMountError.
  g_fullMounted = true;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Runs before the tests because the fixture starts the IO thread, which must already see the new
  // mount. A failure here stops nothing; it only makes the disk-full test skip.
  mountFullFolder();
  return RUN_ALL_TESTS();
}
