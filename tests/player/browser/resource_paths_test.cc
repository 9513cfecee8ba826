// ResourcePaths: the relative path of a URL path, its MIME type, and the lexical test
// that keeps paths inside their folder.
#include "player/browser/resource_paths.h"

#include <gtest/gtest.h>

namespace {

TEST(ResourcePathsTest, RelativePathDecodesAndDropsLeadingSeparators) {
  const std::pair<std::string, std::string> cases[] = {
      {"/videos/a%20b.mp4", "videos/a b.mp4"},
      {"/", ""},
      {"", ""},
      {"//server/share/x", "share/x"},
      {"\\\\server\\share\\x", "share/x"},
      {"//server", ""},
      {"/%2F/server/x", "%2F/server/x"},
      {"C:x.png", "x.png"},
      {"/\\\\x", "x"},
      {"/a\\b\\c.png", "a/b/c.png"},
      {"/a%2Fb", "a%2Fb"},
      {"/a%5Cb", "a%5Cb"},
      {"/%2e%2e/x", "../x"},
      {"/C:/Windows/win.ini", "C:/Windows/win.ini"},
      {"/%23%3F%26.txt", "#?&.txt"},
      {"/%C3%BC.jpg", "\xC3\xBC.jpg"},
      {"/a%00b", "a%00b"},
  };
  for (const auto& [path, relative] : cases)
    EXPECT_EQ(ResourcePaths::relativePath(path), relative) << path;
}

TEST(ResourcePathsTest, MimeTypeComesFromTheLastDotOrIsHtml) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a.mp4", "video/mp4"},         {"/a.b.PNG", "image/png"},    {"/noext", "text/html"},
      {"/a.zzunknown", "text/html"},   {"/dir.d/file", "text/html"}, {"/a.", "text/html"},
      {"/js/x.js", "text/javascript"},
  };
  for (const auto& [path, mime] : cases)
    EXPECT_EQ(ResourcePaths::mimeTypeForPath(path), mime) << path;
}

TEST(ResourcePathsTest, LexicalInsideTestSeesThroughDotSegments) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"/root/campaigns", "/root/campaigns", true},
      {"/root/campaigns/", "/root/campaigns", true},
      {"/root/campaigns/a/b.mp4", "/root/campaigns", true},
      {"/root/campaigns/a/../b.mp4", "/root/campaigns", true},
      {"/root/campaigns/./a", "/root/campaigns/", true},
      {"/root/campaigns/..", "/root/campaigns", false},
      {"/root/campaigns/../secret", "/root/campaigns", false},
      {"/root/campaigns/a/../../secret", "/root/campaigns", false},
      {"/root/campaignsX/a", "/root/campaigns", false},
      {"/root/camp", "/root/campaigns", false},
      {"/etc/passwd", "/root/campaigns", false},
      {"campaigns/a", "campaigns", true},
      {"campaigns/../a", "campaigns", false},
  };
  for (const auto& [path, folder, inside] : cases)
    EXPECT_EQ(ResourcePaths::isLexicallyInside(path, folder), inside) << path << " in " << folder;
}

}  // namespace
