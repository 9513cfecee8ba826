// CefURLRequest against real local servers: a Python HTTP server (status, headers,
// ranges, large and endless bodies, redirects, authentication, POST) and openssl's TLS
// server with a self-signed certificate. The test's main thread is TID_UI; the engine's
// IO thread does the transfers.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/browser/net/cef_url_request.h"
#include "engine/thread_registry.h"
#include "support/test_env.h"
#include "support/url_request_test_support.h"

namespace {

using velkor::test::ChildProcess;
using velkor::test::makeTempDir;
using velkor::test::patternByte;
using velkor::test::UrlTestServer;

// Called by the fixture and by the tests without one, so whichever runs first does the work and
// later calls return. The flag has no lock: call it from the test's main thread, which becomes
// TID_UI on the default main context, the one runUntil() iterates.
void startEngineThreads() {
  static bool started = false;
  if (started)
    return;
  started = true;
  engine::bindThread(TID_UI, g_main_context_default());
  engine::startIoThread();
}

// Polls `done` while dispatching the main context; events for TID_UI reach a client only while
// this runs. The condition is tested before the clock, so one that already holds succeeds even
// with a timeout of 0. The deadline is looked at between iterations, so a callback that sleeps can
// overrun it.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    // FALSE keeps the iteration from blocking, so the deadline and conditions changed by other
    // threads are still noticed; the 1 ms sleep is taken when nothing was dispatched and avoids a
    // busy loop.
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Iterates the main context for `ms` milliseconds.
void runFor(int ms) {
  // The condition never holds, so the full time is spent; the false that comes back is expected
  // and dropped.
  runUntil([] { return false; }, ms);
}

// Records every event and checks that each arrives on the thread given.
class Client : public CefURLRequestClient {
 public:
  explicit Client(CefThreadId thread = TID_UI) : thread_(thread) {}

  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
    checkThread();
    ++completions;
    status = request->GetRequestStatus();
    error = request->GetRequestError();
    response = request->GetResponse();
  }
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t total) override {
    checkThread();
    uploadCurrent = current;
    uploadTotal = total;
    // Counts events that arrive after the completion as well as after a cancel, so the tests want
    // 0 here.
    if (completions || canceled)
      ++eventsAfterCancel;
  }
  void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t total) override {
    checkThread();
    ++progressEvents;
    downloadCurrent = current;
    downloadTotal = total;
    if (completions || canceled)
      ++eventsAfterCancel;
  }
  void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t length) override {
    checkThread();
    if (completions || canceled)
      ++eventsAfterCancel;
    // Added before onData runs, so a handler that looks at `received` sees the current chunk
    // included. With a handler set, `body` stays empty, which keeps a 400 MiB transfer out of
    // memory.
    received += length;
    if (onData)
      onData(request, static_cast<const unsigned char*>(data), length);
    else
      body.append(static_cast<const char*>(data), length);
  }
  bool GetAuthCredentials(bool isProxy,
                          const CefString& host,
                          int port,
                          const CefString& realm,
                          const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override {
    // Recorded apart from checkThread(): the credentials question is expected on TID_IO even for a
    // client whose other events belong to TID_UI.
    authOnIo = CefCurrentlyOn(TID_IO);
    ++authCalls;
    authSeen = std::string(isProxy ? "proxy " : "") + host.ToString() + ":" + std::to_string(port) +
               " " + realm.ToString() + " " + scheme.ToString();
    // Returning false declines, and the server's 401 then becomes the answer. Returning true
    // promises credentials through the callback, which is continued here before the return.
    if (!answerAuth)
      return false;
    callback->Continue("user", "pass");
    return true;
  }

  // Counts instead of asserting, so the callbacks stay free of test macros; the tests compare
  // wrongThread with 0 afterwards.
  void checkThread() {
    if (!CefCurrentlyOn(thread_))
      ++wrongThread;
  }

  CefThreadId thread_;
  std::function<void(CefRefPtr<CefURLRequest>, const unsigned char*, size_t)> onData;
  bool answerAuth = false;
  // Atomic because a client made for TID_IO is called there while the main thread polls this
  // counter.
  std::atomic<int> completions{0};
  std::atomic<int> wrongThread{0};
  cef_urlrequest_status_t status = UR_UNKNOWN;
  cef_errorcode_t error = ERR_NONE;
  CefRefPtr<CefResponse> response;
  std::string body;
  int64_t received = 0;
  int progressEvents = 0;
  int64_t downloadCurrent = 0;
  // The last total reported; -1 when the answer gives no length, as with a chunked body.
  int64_t downloadTotal = 0;
  int64_t uploadCurrent = 0;
  int64_t uploadTotal = 0;
  // Set by a test's onData handler right after it calls Cancel(), not by the client itself; from
  // then on, progress and data events count in eventsAfterCancel.
  bool canceled = false;
  int eventsAfterCancel = 0;
  std::atomic<int> authCalls{0};
  std::atomic<bool> authOnIo{false};
  std::string authSeen;

  IMPLEMENT_REFCOUNTING(Client);
};

CefRefPtr<CefRequest> makeRequest(const std::string& url, const std::string& method = "GET") {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod(method);
  return request;
}

// Joins repeated headers with commas: entries "first" and "second" under one name give
// "first,second". A name that is absent gives an empty string.
std::string header(CefRefPtr<CefResponse> response, const std::string& name) {
  CefResponse::HeaderMap map;
  response->GetHeaderMap(map);
  std::string values;
  for (auto [it, end] = map.equal_range(name); it != end; ++it)
    values += (values.empty() ? "" : ",") + it->second.ToString();
  return values;
}

// Reads the peak resident size that Linux keeps for the process. substr(6) drops the label
// "VmHWM:", and stol skips the blanks and stops before the unit. The value is a high-water mark,
// so freeing memory does not lower it; -1 means the line was not found.
long peakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return -1;
}

// One server serves the whole suite, so its /stats count carries over from test to test; tests
// that use it compare with a value taken at their start.
class UrlRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    startEngineThreads();
    server_ = new UrlTestServer;
    port_ = server_->port();
    ASSERT_GT(port_, 0) << "the test server did not start";
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // How many /endless bodies the server saw end because the client went away.
  static int endlessClosed() {
    // This is a request of its own through run(), so calling it iterates the main context and can
    // deliver events of other requests too. A failed or empty answer reads as 0.
    CefRefPtr<Client> stats = new Client;
    run(makeRequest(url("/stats")), stats);
    return std::atoi(stats->body.c_str());
  }

  // Runs `request` to completion with `client`.
  static CefRefPtr<CefURLRequest> run(CefRefPtr<CefRequest> request,
                                      CefRefPtr<Client> client,
                                      int timeoutMs = 20000) {
    // Null comes back only when Create fails. A timeout is recorded as a failure but still returns
    // the request, so a caller's ASSERT_TRUE on the result does not prove completion.
    CefRefPtr<CefURLRequest> urlRequest = CefURLRequest::Create(request, client, nullptr);
    EXPECT_TRUE(urlRequest);
    if (!urlRequest)
      return nullptr;
    // Holds because completion events need the main context, which has not been iterated since
    // Create.
    EXPECT_EQ(urlRequest->GetRequestStatus(), UR_IO_PENDING);
    EXPECT_TRUE(runUntil([&] { return client->completions > 0; }, timeoutMs));
    // Leaves 20 ms for a stray second completion to show up before the count is compared with 1.
    runFor(20);
    EXPECT_EQ(client->completions, 1);
    EXPECT_EQ(client->wrongThread, 0);
    return urlRequest;
  }

  static UrlTestServer* server_;
  static int port_;
};

UrlTestServer* UrlRequestTest::server_ = nullptr;
int UrlRequestTest::port_ = 0;

TEST_F(UrlRequestTest, StatusHeadersAndBody) {
  CefRefPtr<CefRequest> request = makeRequest(url("/hello"));
  request->SetHeaderByName("token", "abc123", true);
  CefRefPtr<Client> client = new Client;
  CefRefPtr<CefURLRequest> urlRequest = run(request, client);
  ASSERT_TRUE(urlRequest);
  EXPECT_EQ(client->status, UR_SUCCESS);
  EXPECT_EQ(client->error, ERR_NONE);
  EXPECT_EQ(urlRequest->GetRequestStatus(), UR_SUCCESS);
  CefRefPtr<CefResponse> response = urlRequest->GetResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->GetStatus(), 200);
  EXPECT_EQ(response->GetStatusText(), "OK");
  EXPECT_EQ(response->GetMimeType(), "text/plain");
  EXPECT_EQ(header(response, "X-Multi"), "first,second");
  EXPECT_EQ(header(response, "X-Token-Seen"), "abc123");
  EXPECT_EQ(header(response, "Content-Length"), "11");
  EXPECT_EQ(client->body, "hello world");
  EXPECT_EQ(client->downloadCurrent, 11);
  EXPECT_EQ(client->downloadTotal, 11);
  // The request given is copied: later changes do not reach the URL request.
  request->SetURL(url("/other"));
  EXPECT_EQ(urlRequest->GetRequest()->GetURL(), url("/hello"));
  EXPECT_EQ(urlRequest->GetClient(), client);
}

// UR_SUCCESS means that an answer arrived in full, whatever its HTTP status, so a 404 with a body
// counts as success. After a redirect the response and body are those of the final target.
TEST_F(UrlRequestTest, ErrorStatusIsAnAnswerAndRedirectsAreFollowed) {
  CefRefPtr<Client> missing = new Client;
  CefRefPtr<CefURLRequest> first = run(makeRequest(url("/missing")), missing);
  ASSERT_TRUE(first);
  EXPECT_EQ(missing->status, UR_SUCCESS);
  EXPECT_EQ(first->GetResponse()->GetStatus(), 404);
  EXPECT_EQ(first->GetResponse()->GetStatusText(), "Not Found");
  EXPECT_EQ(missing->body, "no such thing");

  CefRefPtr<Client> redirected = new Client;
  CefRefPtr<CefURLRequest> second = run(makeRequest(url("/redirect")), redirected);
  ASSERT_TRUE(second);
  EXPECT_EQ(redirected->status, UR_SUCCESS);
  EXPECT_EQ(second->GetResponse()->GetStatus(), 200);
  EXPECT_EQ(redirected->body, "hello world");
}

TEST_F(UrlRequestTest, RangeRequests) {
  struct Case {
    std::string range;
    int64_t first;
    int64_t count;
    std::string contentRange;
  };
  // The end of a range is inclusive: 10-19 is 19 - 10 + 1 = 10 bytes, 400- leaves 1,000,000 - 400
  // = 999,600, and 999999- is the last byte alone.
  const Case cases[] = {
      {"bytes=400-", 400, 999600, "bytes 400-999999/1000000"},
      {"bytes=10-19", 10, 10, "bytes 10-19/1000000"},
      {"bytes=999999-", 999999, 1, "bytes 999999-999999/1000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    CefRefPtr<CefRequest> request = makeRequest(url("/pattern?size=1000000"));
    request->SetHeaderByName("Range", c.range, true);
    CefRefPtr<Client> client = new Client;
    CefRefPtr<CefURLRequest> urlRequest = run(request, client);
    ASSERT_TRUE(urlRequest);
    EXPECT_EQ(client->status, UR_SUCCESS);
    EXPECT_EQ(urlRequest->GetResponse()->GetStatus(), 206);
    EXPECT_EQ(header(urlRequest->GetResponse(), "Content-Range"), c.contentRange);
    // Fatal on purpose of the loop below, which indexes the body up to `count`.
    ASSERT_EQ(static_cast<int64_t>(client->body.size()), c.count);
    // Body index 0 is byte c.first of the resource, so the pattern is compared at c.first + i; a
    // server sending the right count from the wrong place would show here.
    int64_t wrong = 0;
    for (int64_t i = 0; i < c.count; ++i)
      wrong += static_cast<unsigned char>(client->body[i]) != patternByte(c.first + i);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(client->downloadCurrent, c.count);
    EXPECT_EQ(client->downloadTotal, c.count);
  }
}

// 400 MiB stream through a client that stalls at the start: the transfer waits for it
// instead of buffering the body, every byte arrives in order, and the peak memory of
// the process stays far below the body's size.
TEST_F(UrlRequestTest, LargeBodyStreamsInBoundedChunks) {
  const int64_t size = 400LL * 1024 * 1024;
  CefRefPtr<Client> client = new Client;
  int64_t offset = 0;
  int64_t wrong = 0;
  size_t largestChunk = 0;
  int chunks = 0;
  // Taken before the transfer, since the peak never falls back and the growth is measured as a
  // difference.
  const long rssBefore = peakRssKiB();
  // The handler holds references to the locals above, so they must outlive the transfer; run()
  // returns after the completion in the passing case. Its `offset` is the absolute position of the
  // chunk's first byte, which makes a lost, repeated or reordered chunk count as wrong bytes.
  client->onData = [&](CefRefPtr<CefURLRequest>, const unsigned char* data, size_t length) {
    // Sleeping here blocks the main thread, as the callback runs inside runUntil(), while the IO
    // thread is free to read ahead until it has to wait.
    if (chunks++ == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    largestChunk = std::max(largestChunk, length);
    for (size_t i = 0; i < length; ++i)
      wrong += data[i] != patternByte(offset + static_cast<int64_t>(i));
    offset += static_cast<int64_t>(length);
  };
  CefRefPtr<CefURLRequest> urlRequest =
      run(makeRequest(url("/pattern?size=" + std::to_string(size))), client, 120000);
  ASSERT_TRUE(urlRequest);
  EXPECT_EQ(client->status, UR_SUCCESS);
  EXPECT_EQ(offset, size);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(chunks, 100);
  // With chunks of at most 262,144 bytes, the 419,430,400 bytes need at least 1,600 of them, well
  // over the 100 asked for above.
  EXPECT_LE(largestChunk, 256u * 1024);
  EXPECT_EQ(client->downloadCurrent, size);
  EXPECT_EQ(client->downloadTotal, size);
  // The readings are in KiB, hence the division by 1024. Holding the whole body would add about
  // 400 MiB against the limit of 64.
  const long growthMiB = (peakRssKiB() - rssBefore) / 1024;
  EXPECT_LT(growthMiB, 64) << "peak memory grew by " << growthMiB << " MiB";
}

// A chunked answer carries no length, so the total stays -1 to the end while the current count
// still reaches 3,000,000.
TEST_F(UrlRequestTest, ChunkedBodyHasNoTotal) {
  CefRefPtr<Client> client = new Client;
  CefRefPtr<CefURLRequest> urlRequest = run(makeRequest(url("/chunked?size=3000000")), client);
  ASSERT_TRUE(urlRequest);
  EXPECT_EQ(client->status, UR_SUCCESS);
  ASSERT_EQ(client->body.size(), 3000000u);
  EXPECT_EQ(static_cast<unsigned char>(client->body[2999999]), patternByte(2999999));
  EXPECT_EQ(client->downloadCurrent, 3000000);
  EXPECT_EQ(client->downloadTotal, -1);
}

// Cancel inside OnDownloadData once 4 MiB of an endless body have arrived: the status
// changes at once, nothing more reaches the client, the completion comes once as
// canceled, and the server sees the connection go.
TEST_F(UrlRequestTest, CancelMidBody) {
  const int closedBefore = endlessClosed();
  CefRefPtr<Client> client = new Client;
  cef_urlrequest_status_t statusAfterCancel = UR_UNKNOWN;
  client->onData = [&](CefRefPtr<CefURLRequest> request, const unsigned char*, size_t) {
    // Tests `canceled` as well, so the block runs once even if another chunk got through; such a
    // chunk would then show in eventsAfterCancel.
    if (client->received >= 4 * 1024 * 1024 && !client->canceled) {
      request->Cancel();
      client->canceled = true;
      // Read inside the same callback, before control returns to the main context, which shows
      // that the status does not wait for the completion event.
      statusAfterCancel = request->GetRequestStatus();
      request->Cancel();  // a second call changes nothing
    }
  };
  CefRefPtr<CefURLRequest> urlRequest = run(makeRequest(url("/endless")), client);
  ASSERT_TRUE(urlRequest);
  const int64_t receivedAtEnd = client->received;
  // Another 300 ms of dispatching gives late chunks or a second completion the chance to appear;
  // `received` must not move from the value saved above.
  runFor(300);
  EXPECT_EQ(statusAfterCancel, UR_CANCELED);
  EXPECT_EQ(client->status, UR_CANCELED);
  EXPECT_EQ(client->error, ERR_ABORTED);
  EXPECT_EQ(client->eventsAfterCancel, 0);
  EXPECT_EQ(client->received, receivedAtEnd);
  EXPECT_EQ(client->completions, 1);
  // The headers had arrived before the cancel, so the request keeps the 200 although it ended as
  // canceled.
  EXPECT_EQ(urlRequest->GetResponse()->GetStatus(), 200);
  // The server may notice the closed connection with a delay, so the count is polled. Each poll
  // makes a new /stats request, and exactly one more ended body is expected.
  EXPECT_TRUE(runUntil([&] { return endlessClosed() == closedBefore + 1; }, 10000))
      << "endless bodies ended by the client: " << endlessClosed() - closedBefore;
}

// The client stalls on the first chunk until the transfer has had to wait for it, then
// cancels: the waiting transfer ends as well.
TEST_F(UrlRequestTest, CancelWhileTheTransferWaitsForTheClient) {
  const int closedBefore = endlessClosed();
  CefRefPtr<Client> client = new Client;
  int chunks = 0;
  client->onData = [&](CefRefPtr<CefURLRequest> request, const unsigned char*, size_t) {
    // The first chunk holds up the main thread for 500 ms, so data piles up on the transfer's
    // side; the cancel comes with the second chunk.
    if (chunks++ == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return;
    }
    if (!client->canceled) {
      request->Cancel();
      client->canceled = true;
    }
  };
  CefRefPtr<CefURLRequest> urlRequest = run(makeRequest(url("/endless")), client);
  ASSERT_TRUE(urlRequest);
  runFor(200);
  EXPECT_EQ(client->status, UR_CANCELED);
  EXPECT_EQ(client->eventsAfterCancel, 0);
  // Two chunks and no third: whatever was already waiting for delivery at the time of the cancel
  // is dropped.
  EXPECT_EQ(chunks, 2);
  EXPECT_TRUE(runUntil([&] { return endlessClosed() == closedBefore + 1; }, 10000));
}

// A server that goes quiet mid-body: Cancel ends the waiting read at once.
TEST_F(UrlRequestTest, CancelWhileNoDataComes) {
  CefRefPtr<Client> client = new Client;
  // Created directly because run() would wait for a completion that this server does not bring
  // about; the cancel has to come in between.
  CefRefPtr<CefURLRequest> urlRequest =
      CefURLRequest::Create(makeRequest(url("/stall")), client, nullptr);
  ASSERT_TRUE(urlRequest);
  ASSERT_TRUE(runUntil([&] { return client->received == 10; }, 10000));
  // Gives the transfer time to go back to waiting for more data after the ten bytes, so that the
  // cancel meets a read in progress.
  runFor(100);
  urlRequest->Cancel();
  ASSERT_TRUE(runUntil([&] { return client->completions > 0; }, 5000));
  EXPECT_EQ(client->status, UR_CANCELED);
  EXPECT_EQ(client->error, ERR_ABORTED);
  // The total comes from the headers, so it says 1000 although ten bytes arrived.
  EXPECT_EQ(client->downloadTotal, 1000);
  EXPECT_EQ(client->body, "0123456789");
}

TEST_F(UrlRequestTest, CancelBeforeAnyAnswer) {
  CefRefPtr<Client> client = new Client;
  CefRefPtr<CefURLRequest> urlRequest =
      CefURLRequest::Create(makeRequest(url("/pattern?size=1000000")), client, nullptr);
  ASSERT_TRUE(urlRequest);
  // The main context has not run since Create, so the client cannot have seen an event yet. The IO
  // thread may already be at work; its results must still not reach the client, as received == 0
  // checks below.
  urlRequest->Cancel();
  EXPECT_EQ(urlRequest->GetRequestStatus(), UR_CANCELED);
  EXPECT_EQ(client->completions, 0);  // posted, never inside Cancel()
  ASSERT_TRUE(runUntil([&] { return client->completions > 0; }, 10000));
  runFor(200);
  EXPECT_EQ(client->completions, 1);
  EXPECT_EQ(client->status, UR_CANCELED);
  EXPECT_EQ(client->error, ERR_ABORTED);
  EXPECT_EQ(client->received, 0);
  // Cancelling a completed request changes nothing.
  urlRequest->Cancel();
  runFor(50);
  EXPECT_EQ(client->completions, 1);
}

// Failures, even an unusable URL or header, are reported through OnRequestComplete, not by a null
// from Create. responseStatus is 0 where no final answer was accepted and 200 where the headers
// arrived but the body fell short.
TEST_F(UrlRequestTest, FailuresBecomeErrorCodes) {
  struct Case {
    std::string url;
    std::string headerName;
    std::string headerValue;
    cef_errorcode_t error;
    int responseStatus;
  };
  // The /short cases announce 100,000 bytes and send 50,000. The version=1.0 case matters because
  // closing the connection is a normal end of body in HTTP/1.0, yet the announced length must
  // still be met. The header value with a line break must be refused, or it would add a second
  // header to the request.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(velkor::test::freeLoopbackPort()) + "/", "", "",
       ERR_CONNECTION_REFUSED, 0},
      {"http://no-such-host.invalid/", "", "", ERR_NAME_NOT_RESOLVED, 0},
      {"not a url", "", "", ERR_INVALID_URL, 0},
      {"ftp://127.0.0.1/file", "", "", ERR_UNKNOWN_URL_SCHEME, 0},
      {url("/hello"), "X-Bad", "one\r\nX-Injected: two", ERR_INVALID_ARGUMENT, 0},
      {url("/hello"), "Bad Name", "value", ERR_INVALID_ARGUMENT, 0},
      {url("/truncated"), "", "", ERR_CONTENT_LENGTH_MISMATCH, 200},
      {url("/short?size=100000&sent=50000"), "", "", ERR_CONTENT_LENGTH_MISMATCH, 200},
      {url("/short?size=100000&sent=50000&version=1.0"), "", "", ERR_CONTENT_LENGTH_MISMATCH, 200},
      {url("/loop"), "", "", ERR_TOO_MANY_REDIRECTS, 0},
      {url("/close"), "", "", ERR_EMPTY_RESPONSE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.headerName);
    CefRefPtr<CefRequest> request = makeRequest(c.url);
    if (!c.headerName.empty())
      request->SetHeaderByName(c.headerName, c.headerValue, true);
    CefRefPtr<Client> client = new Client;
    CefRefPtr<CefURLRequest> urlRequest = run(request, client);
    ASSERT_TRUE(urlRequest);
    EXPECT_EQ(client->status, UR_FAILED);
    EXPECT_EQ(client->error, c.error);
    EXPECT_EQ(urlRequest->GetRequestError(), c.error);
    // A response object exists even when the request failed before an answer; its status is then
    // 0.
    ASSERT_TRUE(client->response);
    EXPECT_EQ(client->response->GetStatus(), c.responseStatus);
  }
}

TEST_F(UrlRequestTest, PostSendsTheBody) {
  const std::string text = "name=velkor&list=1%2C2";
  CefRefPtr<CefPostDataElement> first = CefPostDataElement::Create();
  // The 22 bytes are split into "name=velko" and "r&list=1%2C2", 10 and 12 long, so the echo
  // matches only if both elements are sent in order with nothing between them.
  first->SetToBytes(10, text.data());
  CefRefPtr<CefPostDataElement> second = CefPostDataElement::Create();
  second->SetToBytes(text.size() - 10, text.data() + 10);
  CefRefPtr<CefPostData> body = CefPostData::Create();
  body->AddElement(first);
  body->AddElement(second);
  CefRefPtr<CefRequest> request = makeRequest(url("/echo"), "POST");
  request->SetHeaderByName("Content-Type", "application/x-www-form-urlencoded", true);
  request->SetPostData(body);
  CefRefPtr<Client> client = new Client;
  CefRefPtr<CefURLRequest> urlRequest = run(request, client);
  ASSERT_TRUE(urlRequest);
  EXPECT_EQ(client->status, UR_SUCCESS);
  EXPECT_EQ(client->body, text);
  EXPECT_EQ(header(urlRequest->GetResponse(), "X-Method"), "POST");
  EXPECT_EQ(header(urlRequest->GetResponse(), "X-Content-Type"),
            "application/x-www-form-urlencoded");
  // Upload progress runs over the elements together: 22 of 22, not 12 of 12 for the last one.
  EXPECT_EQ(client->uploadCurrent, static_cast<int64_t>(text.size()));
  EXPECT_EQ(client->uploadTotal, static_cast<int64_t>(text.size()));

  // POST without a body.
  CefRefPtr<Client> empty = new Client;
  // No post data is set at all, and the method must still be POST with an empty body.
  CefRefPtr<CefURLRequest> bare = run(makeRequest(url("/echo"), "POST"), empty);
  ASSERT_TRUE(bare);
  EXPECT_EQ(empty->status, UR_SUCCESS);
  EXPECT_EQ(header(bare->GetResponse(), "X-Method"), "POST");
  EXPECT_EQ(empty->body, "");
}

TEST_F(UrlRequestTest, AuthenticationDeclinedOrAnswered) {
  const std::string expectedSeen = "127.0.0.1:" + std::to_string(port_) + " velkor Basic";
  CefRefPtr<Client> declining = new Client;
  CefRefPtr<CefURLRequest> declined = run(makeRequest(url("/auth")), declining);
  ASSERT_TRUE(declined);
  // Declining is final: the question comes once, and the 401 with its body is delivered as a
  // successful transfer.
  EXPECT_EQ(declining->authCalls, 1);
  EXPECT_TRUE(declining->authOnIo);
  EXPECT_EQ(declining->authSeen, expectedSeen);
  EXPECT_EQ(declining->status, UR_SUCCESS);
  EXPECT_EQ(declined->GetResponse()->GetStatus(), 401);
  EXPECT_EQ(declining->body, "who are you");

  CefRefPtr<Client> answering = new Client;
  answering->answerAuth = true;
  CefRefPtr<CefURLRequest> answered = run(makeRequest(url("/auth")), answering);
  ASSERT_TRUE(answered);
  // One call here too: the credentials given are accepted without a second question.
  EXPECT_EQ(answering->authCalls, 1);
  EXPECT_EQ(answering->status, UR_SUCCESS);
  EXPECT_EQ(answered->GetResponse()->GetStatus(), 200);
  EXPECT_EQ(answering->body, "secret");
}

// A request made on TID_IO reports on TID_IO.
TEST_F(UrlRequestTest, EventsArriveOnTheCreatingThread) {
  CefRefPtr<Client> client = new Client(TID_IO);
  CefRefPtr<CefURLRequest> urlRequest;
  std::atomic<bool> created{false};
  // run() would create the request on the calling thread, so the creation is posted to TID_IO. The
  // task uses the test's locals by reference, and the wait below keeps them alive until `created`
  // is set and the completion has come.
  CefPostTask(TID_IO, [&] {
    urlRequest = CefURLRequest::Create(makeRequest(url("/hello")), client, nullptr);
    created = true;
  });
  ASSERT_TRUE(runUntil([&] { return created && client->completions > 0; }, 10000));
  EXPECT_EQ(client->wrongThread, 0);
  EXPECT_EQ(client->status, UR_SUCCESS);
  EXPECT_GT(client->progressEvents, 0);
  std::atomic<bool> released{false};
  // The body is read and the last local reference to the request dropped on TID_IO, the thread its
  // events used; `released` tells the main thread when that is done.
  CefPostTask(TID_IO, [&] {
    EXPECT_EQ(client->body, "hello world");
    urlRequest = nullptr;
    released = true;
  });
  ASSERT_TRUE(runUntil([&] { return released.load(); }, 10000));
}

TEST(UrlRequestCreateTest, NeedsRequestClientAndIoThread) {
  // With the threads running, the null argument is the reason left for each Create to return null.
  startEngineThreads();
  CefRefPtr<Client> client = new Client;
  EXPECT_FALSE(CefURLRequest::Create(nullptr, client, nullptr));
  EXPECT_FALSE(CefURLRequest::Create(makeRequest("http://127.0.0.1/"), nullptr, nullptr));
}

// Every certificate problem fails the request; a self-signed server sends no data.
TEST(UrlRequestTlsTest, SelfSignedCertificateFails) {
  startEngineThreads();
  const auto dir = makeTempDir("tls");
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  {
    ChildProcess make(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
         "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
        false);
    ASSERT_TRUE(
        runUntil([&] { return std::ifstream(cert).good() && std::ifstream(key).good(); }, 20000));
    // A file can be opened as soon as it exists, perhaps before its content is written; the extra
    // 300 ms lets openssl finish.
    runFor(300);
  }
  const int port = velkor::test::freeLoopbackPort();
  ChildProcess server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                       "-cert", cert, "-key", key, "-www", "-quiet"},
                      false);
  // Waits until the port accepts connections; a request sent earlier would fail as refused and not
  // on the certificate.
  ASSERT_TRUE(runUntil([&] { return velkor::test::canConnectLoopback(port); }, 20000));

  CefRefPtr<Client> client = new Client;
  CefRefPtr<CefURLRequest> urlRequest = CefURLRequest::Create(
      makeRequest("https://127.0.0.1:" + std::to_string(port) + "/"), client, nullptr);
  ASSERT_TRUE(urlRequest);
  ASSERT_TRUE(runUntil([&] { return client->completions > 0; }, 20000));
  EXPECT_EQ(client->status, UR_FAILED);
  EXPECT_EQ(client->error, ERR_CERT_AUTHORITY_INVALID);
  // The handshake fails before HTTP begins, so there is neither a body nor a status.
  EXPECT_EQ(client->received, 0);
  EXPECT_EQ(client->response->GetStatus(), 0);
}

}  // namespace
