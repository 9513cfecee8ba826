// RendererApp's embedded-application pattern, searched in frame URLs: in this process,
// against std::regex_search for URLs short enough for it, and for URLs far longer.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "player/renderer/renderer_app.h"

namespace {

// The embedded-application pattern "#signage-([a-zA-Z0-9]+)-[^/]*", searched in a URL:
// the table's short URLs give what std::regex_search gives, the long ones too (where the
// regex itself would exhaust the stack).
TEST(RendererAppPatternTest, MatchesAsTheSearchedPattern) {
  const std::string letters(50000, 'a');
  const struct {
    std::string url;
    bool matches;
  } cases[] = {
      {"https://content/f.html#signage-abc123-x", true},
      {"https://content/f.html#signage-Z9-", true},
      {"#signage-a-", true},
      {"https://content/f.html#signage-a-/b", true},
      {"https://content/f.html?q=1#signage-0-tail/more", true},
      {"x#signage-a_b-x#signage-ok-", true},
      {"#signage-#signage-a-", true},
      {"https://content/f.html#signage--x", false},
      {"https://content/f.html#signage-abc", false},
      {"https://content/f.html#signage-", false},
      {"https://content/f.html#signage-a_b-x", false},
      {"https://content/f.html#signage-ab c-x", false},
      {"https://content/f.html#signage-\xc3\xa9-x", false},
      {"https://content/f.html#Signage-abc-x", false},
      {"https://content/f.html#signage_abc-x", false},
      {"https://content/f.html signage-abc-x", false},
      {"https://content/f.html#signag-abc-x", false},
      {"https://content/f.html##signage-a/b-", false},
      {"", false},
  };
  const std::regex pattern("#signage-([a-zA-Z0-9]+)-[^/]*", std::regex::ECMAScript);
  for (const auto& c : cases) {
    EXPECT_EQ(RendererApp::matchesEmbeddedAppPattern(c.url), c.matches) << c.url;
    EXPECT_EQ(std::regex_search(c.url, pattern), c.matches) << c.url;
  }
  const struct {
    std::string url;
    bool matches;
  } longCases[] = {
      {"https://content/f.html#signage-" + letters, false},
      {"https://content/f.html#signage-" + letters + "-", true},
      {"https://content/f.html#signage-" + letters + "_-", false},
      {"https://content/f.html#" + letters + "#signage-a-", true},
      {std::string(50000, '#') + "signage-a-", true},
  };
  for (const auto& c : longCases)
    EXPECT_EQ(RendererApp::matchesEmbeddedAppPattern(c.url), c.matches) << c.url.size();
}

}  // namespace
