// CefURLRequest in the browser process as the programs run it: CefInitialize starts the
// UI and IO threads, the application's OnContextInitialized downloads into a file on
// TID_UI, and a second request resumes a partial copy with a Range header.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/browser/cef_initialize.h"
#include "engine/browser/net/cef_url_request.h"
#include "engine/cef_app.h"
#include "engine/cef_browser_process_handler.h"
#include "engine/cef_task.h"
#include "support/test_env.h"
#include "support/url_request_test_support.h"

namespace {

using velkor::test::patternByte;

// Must stay even: the body is cut at kSize / 2, byte 10,000,000, and the resumed part is expected
// to be exactly that long.
constexpr int64_t kSize = 20 * 1000 * 1000;

// The number of requests that have completed; the loop quits when both have.
int g_completed = 0;

// Appends the body to a file.
class FileClient : public CefURLRequestClient {
 public:
  // Append mode creates full.bin when it is absent and keeps what partial.bin already holds, so
  // resumed bytes land from offset 10,000,000 on. Without it an ofstream would truncate the first
  // half away.
  explicit FileClient(const std::filesystem::path& path)
      : file_(path, std::ios::binary | std::ios::app) {}

  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
    // Sticky: one callback off TID_UI leaves onUi false for the rest of the transfer.
    onUi = onUi && CefCurrentlyOn(TID_UI);
    // Closed before the completion is counted, so the file is whole on disk by the time the loop
    // can quit and wrongBytes() reads it.
    file_.close();
    status = request->GetRequestStatus();
    httpStatus = request->GetResponse()->GetStatus();
    ++completions;
    if (++g_completed == 2)
      CefQuitMessageLoop();
  }
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
  void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t total) override {
    onUi = onUi && CefCurrentlyOn(TID_UI);
    lastTotal = total;
    lastCurrent = current;
  }
  void OnDownloadData(CefRefPtr<CefURLRequest>, const void* data, size_t length) override {
    onUi = onUi && CefCurrentlyOn(TID_UI);
    file_.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    file_.flush();
  }
  bool GetAuthCredentials(bool,
                          const CefString&,
                          int,
                          const CefString&,
                          const CefString&,
                          CefRefPtr<CefAuthCallback>) override {
    return false;
  }

  bool onUi = true;
  int completions = 0;
  cef_urlrequest_status_t status = UR_UNKNOWN;
  int httpStatus = 0;
  int64_t lastCurrent = 0;
  int64_t lastTotal = 0;

 private:
  std::ofstream file_;
  IMPLEMENT_REFCOUNTING(FileClient);
};

class DownloadApp : public CefApp, public CefBrowserProcessHandler {
 public:
  DownloadApp(std::string url, std::filesystem::path full, std::filesystem::path partial)
      : url_(std::move(url)), full_(std::move(full)), partial_(std::move(partial)) {}

  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }

  void OnContextInitialized() override {
    // The whole body into one file, and a resume of the second half into another that
    // already holds the first half.
    fullClient = new FileClient(full_);
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url_);
    fullRequest = CefURLRequest::Create(request, fullClient, nullptr);

    {
      // The inner scope flushes and closes the head before FileClient opens the same path for
      // appending; buffered bytes written later could otherwise mix with the resumed ones.
      std::ofstream head(partial_, std::ios::binary);
      for (int64_t i = 0; i < kSize / 2; ++i)
        head.put(static_cast<char>(patternByte(i)));
    }
    resumeClient = new FileClient(partial_);
    CefRefPtr<CefRequest> resume = CefRequest::Create();
    resume->SetURL(url_);
    // Gives "bytes=10000000-": the head fills offsets 0 to 9,999,999, and the open end asks for
    // the rest.
    resume->SetHeaderByName("Range", "bytes=" + std::to_string(kSize / 2) + "-", true);
    resumeRequest = CefURLRequest::Create(resume, resumeClient, nullptr);
    // If either request was not created, g_completed cannot reach 2, so the loop is ended here
    // instead.
    created = fullRequest && resumeRequest;
    if (!created)
      CefQuitMessageLoop();
  }

  bool created = false;
  CefRefPtr<FileClient> fullClient;
  CefRefPtr<FileClient> resumeClient;
  CefRefPtr<CefURLRequest> fullRequest;
  CefRefPtr<CefURLRequest> resumeRequest;

 private:
  std::string url_;
  std::filesystem::path full_;
  std::filesystem::path partial_;
  IMPLEMENT_REFCOUNTING(DownloadApp);
};

// Counts bytes that differ from the pattern at their offset and adds one when the length is not
// kSize, so 0 means an exact copy. A missing file reads no bytes and gives 1; a correct file cut
// short also gives 1.
int64_t wrongBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  int64_t wrong = 0;
  int64_t offset = 0;
  char c;
  while (in.get(c))
    wrong += static_cast<unsigned char>(c) != patternByte(offset++);
  return wrong + (offset == kSize ? 0 : 1);
}

TEST(UrlRequestBrowserTest, DownloadsAfterCefInitialize) {
  velkor::test::UrlTestServer server;
  ASSERT_GT(server.port(), 0);
  const auto dir = velkor::test::makeTempDir("downloads");
  CefRefPtr<DownloadApp> app = new DownloadApp(server.url("/pattern?size=" + std::to_string(kSize)),
                                               dir / "full.bin", dir / "partial.bin");
  static char arg0[] = "url_request_browser_tests";
  static char* argv[] = {arg0, nullptr};
  CefSettings settings;
  settings.cache_path = velkor::test::makeTempDir("cache").string();
  ASSERT_TRUE(CefInitialize(CefMainArgs(1, argv), settings, app, nullptr));
  // A guard against a request that never completes.
  CefPostDelayedTask(
      TID_UI, [] { CefQuitMessageLoop(); }, 60000);
  // Returns on the second completion, on a failed creation or when the guard fires after 60
  // seconds, whichever comes first.
  CefRunMessageLoop();
  // The full download may still be finishing after the resume.
  CefPostTask(TID_UI, [app] {
    if (app->fullClient && app->fullClient->completions == 0)
      return;
    CefQuitMessageLoop();
  });
  // A second run happens only while the full download has not completed; the task posted here ends
  // it after 30 seconds at the latest.
  if (app->fullClient && app->fullClient->completions == 0) {
    CefPostDelayedTask(
        TID_UI, [] { CefQuitMessageLoop(); }, 30000);
    CefRunMessageLoop();
  }

  // `created` is set after both clients are assigned, so this assertion also keeps the
  // dereferences below off null pointers.
  ASSERT_TRUE(app->created);
  EXPECT_EQ(app->fullClient->completions, 1);
  EXPECT_EQ(app->fullClient->status, UR_SUCCESS);
  EXPECT_EQ(app->fullClient->httpStatus, 200);
  EXPECT_TRUE(app->fullClient->onUi);
  EXPECT_EQ(app->fullClient->lastTotal, kSize);
  EXPECT_EQ(wrongBytes(dir / "full.bin"), 0);

  EXPECT_EQ(app->resumeClient->completions, 1);
  EXPECT_EQ(app->resumeClient->status, UR_SUCCESS);
  // 206 shows that the range was honoured. A server ignoring it would answer 200 with the whole
  // body, and partial.bin would grow to 30,000,000 bytes.
  EXPECT_EQ(app->resumeClient->httpStatus, 206);
  EXPECT_TRUE(app->resumeClient->onUi);
  // Progress of a resumed request counts the part being sent, 10,000,000 bytes, not the whole
  // resource.
  EXPECT_EQ(app->resumeClient->lastCurrent, kSize / 2);
  EXPECT_EQ(app->resumeClient->lastTotal, kSize / 2);
  EXPECT_EQ(wrongBytes(dir / "partial.bin"), 0);

  // The app outlives this point, so its request references are dropped by hand while the engine
  // still runs; CEF wants its objects released before CefShutdown.
  app->fullRequest = nullptr;
  app->resumeRequest = nullptr;
  CefShutdown();
}

}  // namespace
