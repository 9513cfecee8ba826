// cef.net.download in the real player: the test-mode page download.html runs its table
// against the URL request test server on loopback; this program prepares the campaigns
// folder before and checks the files after. A player killed mid-transfer leaves the
// destination as it was, and the next run resumes the download.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/instance_parameters.h"
#include "common/path.h"
#include "common/settings.h"
#include "common/sha1.h"
#include "support/file_text.h"
#include "support/url_request_test_support.h"
#include "support/wait_until.h"
#include "test_page.h"  // Xlib after GoogleTest: its macros clash with GoogleTest names.

namespace velkor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kInstance[] = "2";

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(patternByte(static_cast<int64_t>(i)));
  return bytes;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The size of a download's partial file; 0 while there is none.
uintmax_t partialSize(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

class PlayerDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstanceParameters::getInstance().set("instance", kInstance);
    Settings::setString("test-exit-code", "unset");
    campaigns_ = Path::getCampaignsFolderPath();
    fs::remove_all(campaigns_ / "dl");
  }
  std::vector<std::string> pageArguments(const std::string& query) const {
    return testPageArguments(kInstance,
                             "download.html?port=" + std::to_string(server_.port()) + query);
  }

  UrlTestServer server_;
  fs::path campaigns_;
};

TEST_F(PlayerDownloadTest, PageTable) {
  const fs::path dl = campaigns_ / "dl";
  writeFile(dl / "resume.bin", "older version");
  writeFile(dl / "resume.bin.partial", pattern(400));
  writeFile(dl / "norange.bin.partial", std::string(400, 'x'));
  writeFile(dl / "sha.bin", "earlier");
  writeFile(dl / "kept.bin", "earlier");
  writeFile(dl / "abort.bin", "earlier");
  const fs::path outside = makeTempDir("outside");
  fs::remove(campaigns_ / "link");
  fs::create_directory_symlink(outside, campaigns_ / "link");

  PlayerProcess player(pageArguments(""));
  std::string log;
  expectPagePassed(player, 120s, log);

  EXPECT_TRUE(readFile(dl / "new.bin") == pattern(300000)) << (dl / "new.bin");
  EXPECT_TRUE(readFile(dl / "resume.bin") == pattern(1000)) << (dl / "resume.bin");
  EXPECT_TRUE(readFile(dl / "norange.bin") == pattern(1000)) << (dl / "norange.bin");
  EXPECT_EQ(readFile(dl / "sha.bin"), "earlier");
  EXPECT_EQ(readFile(dl / "kept.bin"), "earlier");
  EXPECT_EQ(readFile(dl / "abort.bin"), "earlier");
  EXPECT_TRUE(readFile(dl / "same.bin") == pattern(200000)) << (dl / "same.bin");
  EXPECT_TRUE(readFile(dl / "after.bin") == pattern(100000)) << (dl / "after.bin");
  EXPECT_FALSE(fs::exists(dl / "reload.bin"));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(campaigns_.parent_path() / "x"));
  EXPECT_FALSE(fs::exists(campaigns_ / "a"));
  for (const char* cut : {"a", "a.partial", "photo", "photo.partial", ".partial"})
    EXPECT_FALSE(fs::exists(dl / cut)) << cut;
  // The reload aborted the one running download, once, from the old page.
  EXPECT_EQ(count(log, "[DownloadRenderer] aborting orphaned download id="), 1u);
  fs::remove(campaigns_ / "link");
}

TEST_F(PlayerDownloadTest, KilledPlayerLeavesDestinationAndResumes) {
  const fs::path destination = campaigns_ / "dl" / "kill.bin";
  const fs::path partial = campaigns_ / "dl" / "kill.bin.partial";
  writeFile(destination, "earlier");
  constexpr size_t kSize = 2000000;
  const std::string query = "&path=dl/kill.bin&size=" + std::to_string(kSize);
  {
    PlayerProcess player(pageArguments("&mode=start" + query));
    ASSERT_TRUE(waitUntil([&] { return partialSize(partial) > 100000; }, 30s)) << player.log();
  }  // SIGKILL of the player's process group
  EXPECT_EQ(readFile(destination), "earlier");
  const uintmax_t kept = fs::file_size(partial);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, kSize);

  Sha1 digest;
  const std::string body = pattern(kSize);
  digest.update(body.data(), body.size());
  PlayerProcess player(pageArguments("&mode=finish&sha=" + digest.finalize() + query));
  std::string log;
  expectPagePassed(player, 120s, log);
  EXPECT_TRUE(readFile(destination) == body) << (destination);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_NE(log.find("[HTTPRequestClient] Re-getting file from:"), std::string::npos);
}

// The window manager's close (WM_DELETE_WINDOW) of the player window mid-download: the
// page's download is aborted and the server sees its connection closed, the destination
// stays as it was.
TEST_F(PlayerDownloadTest, ClosingTheWindowEndsTheTransfer) {
  const fs::path destination = campaigns_ / "dl" / "close.bin";
  const fs::path partial = campaigns_ / "dl" / "close.bin.partial";
  writeFile(destination, "earlier");
  ASSERT_EQ(server_.get("/slowstats"), "0");
  PlayerProcess player(pageArguments("&mode=start&path=dl/close.bin&size=20000000"));
  ASSERT_TRUE(waitUntil([&] { return partialSize(partial) > 100000; }, 30s)) << player.log();

  XServer x;
  ASSERT_TRUE(x.open());
  const Window window = x.windowId(std::string("Velkor Signage Player #") + kInstance);
  ASSERT_NE(window, 0u);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x.display(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.display(), window, False, NoEventMask, &event);
  XFlush(x.display());

  ASSERT_TRUE(player.waitForLog("[HTTPRequestClient] abort", 20s)) << player.log();
  EXPECT_TRUE(waitUntil([&] { return server_.get("/slowstats") == "1"; }, 10s)) << player.log();
  EXPECT_TRUE(player.waitForExit(30s).has_value()) << player.log();
  EXPECT_EQ(readFile(destination), "earlier");
}

}  // namespace
}  // namespace velkor::test
