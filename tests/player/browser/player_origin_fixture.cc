// PlayerOriginFixture: the player's provider chain behind a real proxy, for tests.
#include "player_origin_fixture.h"

#include <unistd.h>

#include <fstream>
#include <future>
#include <random>

#include "common/logger.h"
#include "common/path.h"
#include "engine/browser/cef_resource_manager.h"
#include "engine/cef_browser.h"
#include "engine/cef_frame.h"
#include "engine/cef_task.h"
#include "player/browser/content_resource_provider.h"
#include "player/browser/embedded_resource_provider.h"
#include "support/origin_test_support.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace velkor::test {

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes)
    b = static_cast<char>(generator() & 0xff);
  return bytes;
}

// Log lines written after `from` entries that contain `needle`, from the needle on.
std::vector<std::string> linesWith(size_t from, const std::string& needle) {
  std::vector<std::string> lines;
  auto history = Logger::snapshot();
  for (size_t i = from; i < history.size(); ++i) {
    size_t at = history[i].text.find(needle);
    if (at != std::string::npos)
      lines.push_back(history[i].text.substr(at));
  }
  return lines;
}

namespace {

// Runs the resource manager for one proxied request, the way a client's request
// handler does, and hands the handler to the proxy.
class ChainCallback : public CefCallback {
 public:
  ChainCallback(CefRefPtr<CefResourceManager> manager,
                CefRefPtr<CefRequest> request,
                engine::InternalOriginProxy::ResolveDone done)
      : manager_(std::move(manager)), request_(std::move(request)), done_(std::move(done)) {}
  void Continue() override {
    CefPostTask(TID_IO, [m = manager_, r = request_, d = done_] {
      d(m->GetResourceHandler(nullptr, nullptr, r));
    });
  }
  void Cancel() override { done_(nullptr); }

 private:
  CefRefPtr<CefResourceManager> manager_;
  CefRefPtr<CefRequest> request_;
  engine::InternalOriginProxy::ResolveDone done_;
  IMPLEMENT_REFCOUNTING(ChainCallback);
};

}  // namespace

int Reply::status() const {
  return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
}

std::string Reply::header(const std::string& name) const {
  size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos)
    return "(none)";
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

void PlayerOriginFixture::SetUpTestSuite() {
  startEngineThreads();
}

void PlayerOriginFixture::SetUp() {
  campaigns_ = Path::getCampaignsFolderPath();
  htmlFolder_ = Path::getHtmlFolderPath();
  fs::remove_all(campaigns_);
  fs::remove_all(htmlFolder_);
  fs::create_directories(campaigns_);
  // Outside the campaigns folder: must never be served.
  writeFile(campaigns_.parent_path() / "secret.txt", "TOP SECRET");
  writeFile(htmlFolder_.parent_path() / "secret.txt", "TOP SECRET");

  ASSERT_TRUE(proxy_.start());
  gchar* pem = nullptr;
  g_object_get(proxy_.certificate(), "certificate-pem", &pem, nullptr);
  caFile_ = makeTempDir("ca") / "origin.pem";
  std::ofstream(caFile_) << pem;
  g_free(pem);

  // The player's chain.
  manager_ = new CefResourceManager();
  manager_->AddProvider(new EmbeddedResourceProvider("https://player/", htmlFolder_), 0, "");
  manager_->AddProvider(new ContentResourceProvider("https://content/", campaigns_), 1, "");
  std::promise<void> added;
  CefPostTask(TID_IO, [&added] { added.set_value(); });
  added.get_future().wait();

  proxy_.setResolver([manager = manager_](int, CefRefPtr<CefRequest> request,
                                          const engine::InternalOriginProxy::ResolveDone& done) {
    CefRefPtr<CefCallback> callback(new ChainCallback(manager, request, done));
    switch (manager->OnBeforeResourceLoad(nullptr, nullptr, request, callback)) {
      case RV_CONTINUE:
        done(manager->GetResourceHandler(nullptr, nullptr, request));
        break;
      case RV_CANCEL:
        done(nullptr);
        break;
      case RV_CONTINUE_ASYNC:
        break;
    }
  });
}

void PlayerOriginFixture::TearDown() {
  proxy_.stop();
  manager_ = nullptr;
  fs::remove_all(htmlFolder_);
}

Reply PlayerOriginFixture::get(const std::string& url, std::vector<std::string> extra) {
  fs::path dir = makeTempDir("reply");
  std::vector<std::string> args = {"-s",
                                   "-S",
                                   "--max-time",
                                   "20",
                                   "--path-as-is",
                                   "-x",
                                   "http://127.0.0.1:" + std::to_string(proxy_.port()),
                                   "--cacert",
                                   caFile_.string(),
                                   "-D",
                                   (dir / "head").string(),
                                   "-o",
                                   (dir / "body").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  CurlResult result = runCurl(args);
  Reply reply;
  reply.exitCode = result.exitCode;
  reply.err = result.err;
  reply.head = readFile(dir / "head");
  // The proxy's own "Connection established" head comes first.
  size_t last =
      reply.head.rfind("\r\n\r\nHTTP/", reply.head.size() > 4 ? reply.head.size() - 5 : 0);
  if (last != std::string::npos)
    reply.head = reply.head.substr(last + 4);
  reply.body = readFile(dir / "body");
  return reply;
}

}  // namespace velkor::test
