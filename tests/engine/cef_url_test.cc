#include "engine/cef_url.h"

#include <gtest/gtest.h>

namespace {

TEST(CefUrlTest, SplitsUrlsIntoTheirParts) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
    const char* origin;
    const char* normal;
  } cases[] = {
      {"https://player/index.html?x=1&y=%20#top", "https", "player", "", "/index.html", "x=1&y=%20",
       "top", "https://player/", "https://player/index.html?x=1&y=%20#top"},
      {"HTTPS://Content:443/videos/a%20b.mp4", "https", "content", "", "/videos/a%20b.mp4", "", "",
       "https://content/", "https://content/videos/a%20b.mp4"},
      {"https://content", "https", "content", "", "/", "", "", "https://content/",
       "https://content/"},
      {"http://h:8080/p", "http", "h", "8080", "/p", "", "", "http://h:8080/", "http://h:8080/p"},
      {"https://[::1]:99/x", "https", "[::1]", "99", "/x", "", "", "https://[::1]:99/",
       "https://[::1]:99/x"},
      {"chrome://gpu", "chrome", "gpu", "", "", "", "", "chrome://gpu/", "chrome://gpu"},
      {"about:blank", "about", "", "", "blank", "", "", "", "about:blank"},
      {"https://player/v4/auth/start?code=1", "https", "player", "", "/v4/auth/start", "code=1", "",
       "https://player/", "https://player/v4/auth/start?code=1"},
  };
  for (const auto& c : cases) {
    CefURLParts parts;
    ASSERT_TRUE(CefParseURL(c.url, parts)) << c.url;
    EXPECT_EQ(parts.scheme, c.scheme) << c.url;
    EXPECT_EQ(parts.host, c.host) << c.url;
    EXPECT_EQ(parts.port, c.port) << c.url;
    EXPECT_EQ(parts.path, c.path) << c.url;
    EXPECT_EQ(parts.query, c.query) << c.url;
    EXPECT_EQ(parts.fragment, c.fragment) << c.url;
    EXPECT_EQ(parts.origin, c.origin) << c.url;
    EXPECT_EQ(parts.url, c.normal) << c.url;
  }
  CefURLParts parts;
  ASSERT_TRUE(CefParseURL("http://user:pw@h/", parts));
  EXPECT_EQ(parts.username, "user");
  EXPECT_EQ(parts.password, "pw");
  EXPECT_EQ(parts.url, "http://user:pw@h/");
}

TEST(CefUrlTest, RejectsWhatIsNoAbsoluteUrl) {
  for (const char* url :
       {"", "player/index.html", "/index.html", "https://pla yer/", "https://player/%zz", "://x"}) {
    CefURLParts parts;
    parts.path = "stale";
    EXPECT_FALSE(CefParseURL(url, parts)) << url;
    EXPECT_TRUE(parts.path.empty()) << url;
  }
}

TEST(CefUrlTest, DecodesUnderItsRules) {
  const int pathRules = UU_SPACES | UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS;
  struct Case {
    const char* in;
    int rules;
    const char* out;
  } cases[] = {
      {"/videos/a%20b.mp4", pathRules, "/videos/a b.mp4"},
      {"/a%2Fb%2fc%5Cd%5c", pathRules, "/a%2Fb%2fc%5Cd%5c"},
      {"/%23%25%26%3A%3F%40%3B%3D%2B%2C%24", pathRules, "/#%&:?@;=+,$"},
      {"/%C3%BC%41%7e", pathRules,
       "/\xC3\xBC"
       "A~"},
      {"/%00%1F%7F", pathRules, "/%00%1F%7F"},
      {"/%2e%2E/x", pathRules, "/../x"},
      {"/bad%zz%4", pathRules, "/bad%zz%4"},
      {"/a%20b%23", UU_NORMAL, "/a%20b%23"},
      {"/a%20b%41", UU_SPACES, "/a bA"},
      {"/a%20b%41", UU_NONE, "/a%20b%41"},
      {"a+b", pathRules, "a+b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CefURIDecode(c.in, false, c.rules), c.out) << c.in;
  // Bytes that are not UTF-8 are kept, or replaced when asked to convert.
  EXPECT_EQ(CefURIDecode("%FFx", false, pathRules), "\xFFx");
  EXPECT_EQ(CefURIDecode("%FFx", true, pathRules), "\xEF\xBF\xBDx");
  EXPECT_EQ(CefURIDecode("%C3%BC", true, pathRules), "\xC3\xBC");
}

TEST(CefUrlTest, KnowsTheCommonWebTypes) {
  struct Case {
    const char* extension;
    const char* type;
  } cases[] = {
      {"html", "text/html"},
      {"HTM", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"JPG", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
      {"", ""},
      {"no-such-ext-xyz", ""},
      {"a/b", ""},
      // Beyond the table: the system's MIME database.
      {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CefGetMimeType(c.extension), c.type) << c.extension;
}

}  // namespace
