// The internal origins' providers in the chain the player sets up (embedded web
// application at order 0, campaigns folder at order 1), answering real requests from
// curl and from a WebKit page through the engine's InternalOriginProxy: files of a real
// campaigns folder, byte ranges, paths that try to leave the folder, the embedded files
// and their overrides from the "html" folder beside the executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "common/logger.h"
#include "common/path.h"
#include "player/browser/embedded_resource_provider.h"
#include "player_origin_fixture.h"
#include "support/origin_test_support.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using velkor::test::linesWith;
using velkor::test::randomBytes;
using velkor::test::readFile;
using velkor::test::Reply;
using velkor::test::writeFile;

namespace {

using ProvidersTest = velkor::test::PlayerOriginFixture;

// --- https://content/ ---

struct RangeCase {
  std::string range;
  int status;
  std::string contentRange;
  std::string contentLength;
  size_t first;
  size_t count;
};

TEST_F(ProvidersTest, ContentRangeRequestsAnswerAsTheRangeHeaderSays) {
  const std::string video = randomBytes(1000, 1);
  writeFile(campaigns_ / "videos" / "clip.mp4", video);
  const RangeCase cases[] = {
      {"", 200, "(none)", "(none)", 0, 1000},
      {"bytes=0-9", 206, "bytes 0-9/1000", "10", 0, 10},
      {"bytes=10-", 206, "bytes 10-999/1000", "990", 10, 990},
      {"bytes=500-509", 206, "bytes 500-509/1000", "10", 500, 10},
      {"bytes=999-999", 206, "bytes 999-999/1000", "1", 999, 1},
      {"bytes=0-9,20-29", 206, "bytes 0-9/1000", "10", 0, 10},
      {"bytes=-5", 200, "(none)", "(none)", 0, 1000},
      {"bytes=0-1000", 200, "(none)", "(none)", 0, 1000},
      {"bytes=1000-", 200, "(none)", "(none)", 0, 1000},
      {"bytes=5000-6000", 200, "(none)", "(none)", 0, 1000},
      {"bytes=9-3", 200, "(none)", "(none)", 0, 1000},
      {"bytes=x-y", 200, "(none)", "(none)", 0, 1000},
      {"pages=1-2", 200, "(none)", "(none)", 0, 1000},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.range);
    std::vector<std::string> extra;
    if (!c.range.empty())
      extra = {"-H", "Range: " + c.range};
    Reply reply = get("https://content/videos/clip.mp4", extra);
    ASSERT_EQ(reply.exitCode, 0) << reply.err;
    EXPECT_EQ(reply.status(), c.status) << reply.head;
    EXPECT_EQ(reply.header("Content-Type"), "video/mp4");
    EXPECT_EQ(reply.header("Content-Range"), c.contentRange);
    EXPECT_EQ(reply.header("Content-Length"), c.contentLength);
    EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "https://player");
    EXPECT_EQ(reply.body, video.substr(c.first, c.count));
  }
}

TEST_F(ProvidersTest, ContentLargeFileIsStreamedWholeAndFromARange) {
  constexpr size_t kSize = 40 * 1024 * 1024 + 7;
  const std::string bytes = randomBytes(kSize, 2);
  writeFile(campaigns_ / "big.webm", bytes);
  Reply whole = get("https://content/big.webm");
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_EQ(whole.status(), 200);
  EXPECT_EQ(whole.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(whole.header("Content-Type"), "video/webm");
  EXPECT_TRUE(whole.body == bytes);

  Reply tail = get("https://content/big.webm", {"-H", "Range: bytes=30000000-"});
  ASSERT_EQ(tail.exitCode, 0) << tail.err;
  EXPECT_EQ(tail.status(), 206);
  EXPECT_EQ(tail.header("Content-Length"), std::to_string(kSize - 30000000));
  EXPECT_TRUE(tail.body == bytes.substr(30000000));
}

struct ServedCase {
  std::string url;
  int status;
  std::string mimeType;
  std::string body;
};

TEST_F(ProvidersTest, ContentServesFilesWithTheirMimeTypesAndFailuresAsTextAnswers) {
  writeFile(campaigns_ / "videos" / "a b.mp4", "movie bytes");
  writeFile(campaigns_ / "a.png", "png bytes");
  writeFile(campaigns_ / "pages" / "readme", "no extension");
  writeFile(campaigns_ / "data.zzunknown", "unknown extension");
  writeFile(campaigns_ / "screenshots" / "a.png", "a stored picture");
  writeFile(campaigns_ / "ünïcode.jpg", "jpeg bytes");
  writeFile(campaigns_ / "share" / "x.png", "shared bytes");
  const ServedCase cases[] = {
      {"https://content/videos/a%20b.mp4", 200, "video/mp4", "movie bytes"},
      {"https://content/a.png?v=2", 200, "image/png", "png bytes"},
      {"https://content/a.png#top", 200, "image/png", "png bytes"},
      {"https://content/pages/readme", 200, "text/html", "no extension"},
      {"https://content/data.zzunknown", 200, "text/html", "unknown extension"},
      {"https://content/%C3%BCn%C3%AFcode.jpg", 200, "image/jpeg", "jpeg bytes"},
      // A server name is a root name: it is dropped, its share stays.
      {"https://content//server/share/x.png", 200, "image/png", "shared bytes"},
      {"https://content/missing.mp4", 404, "text/plain", "404 Not Found"},
      {"https://content/", 500, "text/plain", "500 Cannot read file"},
      {"https://content/videos", 500, "text/plain", "500 Cannot read file"},
      {"https://content/screenshot", 500, "text/plain", "500 Screenshot capture failed"},
      {"https://content/screenshots/a.png", 500, "text/plain", "500 Screenshot capture failed"},
  };
  for (const ServedCase& c : cases) {
    SCOPED_TRACE(c.url);
    Reply reply = get(c.url);
    ASSERT_EQ(reply.exitCode, 0) << reply.err;
    EXPECT_EQ(reply.status(), c.status) << reply.head;
    EXPECT_EQ(reply.header("Content-Type"), c.mimeType);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST_F(ProvidersTest, ContentMissingFileLogsTheWarningWithTheTextOfErrorCodeZero) {
  size_t before = Logger::snapshot().size();
  Reply reply = get("https://content/nothing/here.mp4");
  ASSERT_EQ(reply.exitCode, 0) << reply.err;
  EXPECT_EQ(reply.status(), 404);
  EXPECT_EQ(linesWith(before, "[ContentResourceProvider] resource does not exist"),
            std::vector<std::string>{
                "[ContentResourceProvider] resource does not exist or error:  /nothing/here.mp4 "
                " fullpath:  " +
                (campaigns_ / "nothing/here.mp4").string() + "  ec:  Success"});
  EXPECT_EQ(linesWith(before, "[ContentResourceProvider] get "),
            (std::vector<std::string>{"[ContentResourceProvider] get  /nothing/here.mp4"}));
}

TEST_F(ProvidersTest, ContentPathsThatLeaveTheCampaignsFolderAnswer404) {
  writeFile(campaigns_ / "videos" / "inside.txt", "inside");
  fs::create_symlink(campaigns_.parent_path() / "secret.txt", campaigns_ / "link-out.txt");
  fs::create_directory_symlink(campaigns_.parent_path(), campaigns_ / "dir-out");
  fs::create_symlink(campaigns_ / "videos" / "inside.txt", campaigns_ / "link-in.txt");
  std::string outside = campaigns_.parent_path().relative_path().string();
  for (size_t at = outside.find(' '); at != std::string::npos; at = outside.find(' '))
    outside.replace(at, 1, "%20");
  const std::string attacks[] = {
      "https://content/../secret.txt",
      "https://content/videos/../../secret.txt",
      "https://content/%2e%2e/secret.txt",
      "https://content/%2E%2E/%2E%2E/secret.txt",
      "https://content/videos/%2e%2e/%2e%2e/secret.txt",
      "https://content/..%2fsecret.txt",
      "https://content/..%5csecret.txt",
      "https://content/videos/..%5C..%5Csecret.txt",
      "https://content/%2fsecret.txt",
      "https://content//" + outside + "/secret.txt",
      "https://content/%2F" + outside + "/secret.txt",
      "https://content/C:/Windows/win.ini",
      "https://content/link-out.txt",
      "https://content/dir-out/secret.txt",
  };
  for (const std::string& url : attacks) {
    SCOPED_TRACE(url);
    Reply reply = get(url);
    ASSERT_EQ(reply.exitCode, 0) << reply.err;
    EXPECT_EQ(reply.status(), 404) << reply.head;
    EXPECT_EQ(reply.body, "404 Not Found");
  }
  // Links whose target lies inside are followed.
  for (const std::string url :
       {"https://content/link-in.txt", "https://content/dir-out/campaigns/videos/inside.txt"}) {
    Reply inside = get(url);
    EXPECT_EQ(inside.status(), 200) << url;
    EXPECT_EQ(inside.body, "inside") << url;
  }
}

// --- https://player/ ---

// Where the build took each embedded file from.
fs::path embeddedSource(const std::string& key) {
  if (key == "js/hls.js")
    return velkor::test::sourceDir() / "resources/node_modules/hls.js/dist/hls.min.js";
  return velkor::test::sourceDir() / "resources" / key;
}

TEST_F(ProvidersTest, EmbeddedTableHoldsTheWebApplicationFiles) {
  std::set<std::string> keys;
  for (const auto& [key, entry] : EmbeddedResourceProvider::table()) {
    keys.insert(key);
    EXPECT_EQ(entry.size, fs::file_size(embeddedSource(key))) << key;
  }
  EXPECT_EQ(keys, (std::set<std::string>{
                      "css/install.css", "css/style.css", "img/icon.ico", "img/icon.png",
                      "index.html", "js/background.js", "js/bundle.js", "js/gps.js", "js/hls.js",
                      "js/pb-lib.soc.js", "playersettings.html", "status_screen.html"}));
  // Stored scrambled: the read-only bytes are not the file's own.
  const auto& index = EmbeddedResourceProvider::table().at("index.html");
  EXPECT_NE(std::string(reinterpret_cast<const char*>(index.data), 15), "<!doctype html>");
}

TEST_F(ProvidersTest, EmbeddedFilesAreServedDescrambledWithTheirMimeTypes) {
  const std::map<std::string, std::string> mimeTypes = {
      {"css/install.css", "text/css"},      {"css/style.css", "text/css"},
      {"img/icon.ico", "image/x-icon"},     {"img/icon.png", "image/png"},
      {"index.html", "text/html"},          {"js/background.js", "text/javascript"},
      {"js/bundle.js", "text/javascript"},  {"js/gps.js", "text/javascript"},
      {"js/hls.js", "text/javascript"},     {"js/pb-lib.soc.js", "text/javascript"},
      {"playersettings.html", "text/html"}, {"status_screen.html", "text/html"},
  };
  size_t before = Logger::snapshot().size();
  for (const auto& [key, entry] : EmbeddedResourceProvider::table()) {
    SCOPED_TRACE(key);
    Reply reply = get("https://player/" + key);
    ASSERT_EQ(reply.exitCode, 0) << reply.err;
    EXPECT_EQ(reply.status(), 200);
    EXPECT_EQ(reply.header("Content-Type").substr(0, mimeTypes.at(key).size()), mimeTypes.at(key));
    EXPECT_TRUE(reply.body == readFile(embeddedSource(key)));
  }
  EXPECT_EQ(linesWith(before, "[EmbeddedResourceProvider] serving from embedded:").size(), 12u);

  Reply query = get("https://player/js/bundle.js?v=3");
  EXPECT_EQ(query.status(), 200);
  EXPECT_TRUE(query.body == readFile(embeddedSource("js/bundle.js")));
}

TEST_F(ProvidersTest, EmbeddedUnknownKeysAnswer404AndLogTheKey) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://player/", ""},
      {"https://player/Index.html", "Index.html"},
      {"https://player/C:/Windows/win.ini", "C:/Windows/win.ini"},
      {"https://player/js/missing.js", "js/missing.js"},
      // The URL's dot segments are resolved before the provider sees the path.
      {"https://player/%2e%2e/secret.txt", "secret.txt"},
  };
  for (const auto& [url, key] : cases) {
    SCOPED_TRACE(url);
    size_t before = Logger::snapshot().size();
    Reply reply = get(url);
    ASSERT_EQ(reply.exitCode, 0) << reply.err;
    EXPECT_EQ(reply.status(), 404);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain");
    EXPECT_EQ(reply.body, "404 Not Found");
    EXPECT_EQ(linesWith(before, "[EmbeddedResourceProvider] resource not found:"),
              std::vector<std::string>{"[EmbeddedResourceProvider] resource not found:  " + key});
  }
}

TEST_F(ProvidersTest, EmbeddedRangeIsAnsweredFromMemory) {
  const std::string index = readFile(embeddedSource("index.html"));
  Reply reply = get("https://player/index.html", {"-H", "Range: bytes=2-10"});
  ASSERT_EQ(reply.exitCode, 0) << reply.err;
  EXPECT_EQ(reply.status(), 206);
  EXPECT_EQ(reply.header("Content-Range"), "bytes 2-10/" + std::to_string(index.size()));
  EXPECT_EQ(reply.body, index.substr(2, 9));
}

TEST_F(ProvidersTest, HtmlFolderBesideTheExecutableOverridesEmbeddedFiles) {
  ASSERT_EQ(htmlFolder_, Path::getExecutableFolderPath() / "html");
  const std::string embedded = readFile(embeddedSource("index.html"));

  writeFile(htmlFolder_ / "index.html", "<!doctype html><p>override</p>");
  writeFile(htmlFolder_ / "extra" / "page.html", "only on disk");
  fs::create_directories(htmlFolder_ / "css" / "style.css");  // a folder in a file's place
  size_t before = Logger::snapshot().size();
  Reply overridden = get("https://player/index.html");
  EXPECT_EQ(overridden.status(), 200);
  EXPECT_EQ(overridden.header("Content-Type"), "text/html");
  EXPECT_EQ(overridden.body, "<!doctype html><p>override</p>");
  EXPECT_EQ(linesWith(before, "[EmbeddedResourceProvider] serving from"),
            std::vector<std::string>{
                "[EmbeddedResourceProvider] serving from filesystem override:  index.html"});

  Reply ranged = get("https://player/index.html", {"-H", "Range: bytes=15-17"});
  EXPECT_EQ(ranged.status(), 206);
  EXPECT_EQ(ranged.body, "<p>");
  EXPECT_EQ(get("https://player/extra/page.html").body, "only on disk");
  EXPECT_TRUE(get("https://player/css/style.css").body ==
              readFile(embeddedSource("css/style.css")));
  // The file beside the html folder stays out of reach.
  EXPECT_EQ(get("https://player/%2e%2e/secret.txt").body, "404 Not Found");

  fs::remove(htmlFolder_ / "index.html");
  Reply back = get("https://player/index.html");
  EXPECT_EQ(back.status(), 200);
  EXPECT_TRUE(back.body == embedded);
}

TEST_F(ProvidersTest, HtmlFolderLinksLeadingOutOfItAreNotFollowed) {
  writeFile(htmlFolder_.parent_path() / "secret.txt", "outside");
  writeFile(htmlFolder_ / "extra" / "page.html", "inside");
  fs::create_symlink(htmlFolder_.parent_path() / "secret.txt", htmlFolder_ / "x");
  fs::create_symlink(htmlFolder_.parent_path() / "secret.txt", htmlFolder_ / "index.html");
  fs::create_directory_symlink(htmlFolder_.parent_path(), htmlFolder_ / "up");
  fs::create_symlink(htmlFolder_ / "extra" / "page.html", htmlFolder_ / "alias.html");
  EXPECT_EQ(get("https://player/x").body, "404 Not Found");
  EXPECT_EQ(get("https://player/up/secret.txt").body, "404 Not Found");
  // An embedded file whose override leads out is served from the program.
  EXPECT_TRUE(get("https://player/index.html").body == readFile(embeddedSource("index.html")));
  // Links whose target lies inside are followed.
  EXPECT_EQ(get("https://player/alias.html").body, "inside");
}

// Opens `fifo` for writing without waiting, so that a reader blocked in open goes on.
void releaseReaders(const fs::path& fifo) {
  int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0)
    close(fd);
}

TEST_F(ProvidersTest, FifosAreNeitherOpenedNorServed) {
  fs::create_directories(campaigns_ / "videos");
  fs::create_directories(htmlFolder_ / "css");
  const fs::path content = campaigns_ / "videos" / "live.mp4";
  const fs::path override = htmlFolder_ / "css" / "style.css";
  ASSERT_EQ(mkfifo(content.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(override.c_str(), 0600), 0);
  writeFile(campaigns_ / "a.txt", "after");
  Reply fifo = get("https://content/videos/live.mp4", {"--max-time", "10"});
  Reply embedded = get("https://player/css/style.css", {"--max-time", "10"});
  Reply after = get("https://content/a.txt", {"--max-time", "10"});
  releaseReaders(content);
  releaseReaders(override);
  EXPECT_EQ(fifo.status(), 500) << fifo.err;
  EXPECT_EQ(fifo.body, "500 Cannot read file");
  EXPECT_EQ(embedded.status(), 200) << embedded.err;
  EXPECT_TRUE(embedded.body == readFile(embeddedSource("css/style.css")));
  EXPECT_EQ(after.body, "after") << after.err;
}

TEST_F(ProvidersTest, OtherOriginsAndPrefixesAreDeclined) {
  // Only the two providers: a URL neither prefix covers reaches no handler.
  Reply reply = get("https://player.invalid/", {"--connect-timeout", "3"});
  EXPECT_NE(reply.status(), 200);
  // "https://player/" is not a prefix of "https://content/...": the content provider answers.
  writeFile(campaigns_ / "index.html", "campaign page");
  EXPECT_EQ(get("https://content/index.html").body, "campaign page");
}

// --- a real WebKit page ---

TEST_F(ProvidersTest, PlayerPageLoadsInWebKitAndFetchesContentRanges) {
  const std::string video = randomBytes(5000, 3);
  writeFile(campaigns_ / "videos" / "clip one.mp4", video);
  velkor::test::WebPage page(proxy_, velkor::test::makeTempDir("page"));
  // Without the player's services the start page turns into the status screen. It
  // replaces itself while it loads, so the first load may end cancelled instead.
  const std::string loaded = page.load("https://player/index.html");
  ASSERT_TRUE(loaded.empty() || loaded == "Load request cancelled") << loaded;
  ASSERT_TRUE(velkor::test::runUntil(
      [&] {
        return page.run("return location.pathname + ' ' + document.readyState") ==
               "/status_screen.html complete";
      },
      10000));
  EXPECT_EQ(
      page.run(
          "return location.origin + ' ' + document.getElementById('status-state').textContent"),
      "https://player player services unavailable");
  EXPECT_EQ(page.run("return getComputedStyle(document.body).backgroundColor"), "rgb(0, 0, 0)");
  EXPECT_EQ(page.run("return document.querySelector('.status-icon').naturalWidth"), "128");

  // Cross-origin: the page sees the status, the safelisted headers and the bytes.
  EXPECT_EQ(
      page.run(
          "const r = await fetch('https://content/videos/clip%20one.mp4', {headers: {Range: "
          "'bytes=100-109'}});"
          "const b = new Uint8Array(await r.arrayBuffer());"
          "return r.status + ' ' + r.headers.get('Content-Type') + ' ' + Array.from(b).join(',')"),
      [&] {
        std::string expected = "206 video/mp4 ";
        for (size_t i = 100; i < 110; ++i)
          expected += (i > 100 ? "," : "") + std::to_string(static_cast<unsigned char>(video[i]));
        return expected;
      }());
}

}  // namespace
