// The embedded web application in a real WebKit page on "https://player/", served by
// the player's provider chain through the real proxy, with pictures and videos of a
// real campaigns folder. The page's `cef` object (built by the renderer in the
// running player) is given here by a user script with the same functions, answering
// from the campaigns folder's real listing.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "common/logger.h"
#include "player_origin_fixture.h"
#include "support/origin_test_support.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using velkor::test::linesWith;
using velkor::test::writeFile;

namespace {

class WebAppTest : public velkor::test::PlayerOriginFixture {
 protected:
  // A `cef` object whose fs functions list the campaigns folder as it is now.
  std::string cefScript(const std::string& playerName) {
    std::string listing = "{";
    for (const auto& entry : fs::recursive_directory_iterator(campaigns_)) {
      std::string relative = fs::relative(entry.path(), campaigns_).string();
      if (entry.is_directory())
        listing += "'" + relative + "': [],";
    }
    listing += "'': []}";
    std::string script = "(function () { const dirs = " + listing + ";";
    for (const auto& entry : fs::recursive_directory_iterator(campaigns_)) {
      std::string parent = fs::relative(entry.path().parent_path(), campaigns_).string();
      if (parent == ".")
        parent.clear();
      script += "dirs['" + parent + "'].push('" + entry.path().filename().string() + "');";
    }
    script +=
        "window.cef = {"
        "  fs: {list: (p) => (dirs[p] || []).slice(), isDirectory: (p) => p in dirs},"
        "  device: {getBrandName: () => 'Velkor Signage', getPlayerVersion: () => '10.7.17'},"
        "  settings: {get: (n) => n === 'name' ? '" +
        playerName +
        "' : ''},"
        "};})();";
    return script;
  }

  void addScript(velkor::test::WebPage& page, const std::string& source) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(page.view());
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  bool waitFor(velkor::test::WebPage& page,
               const std::string& expression,
               const std::string& value) {
    return velkor::test::runUntil(
        [&] { return page.run("return String(" + expression + ")") == value; }, 15000);
  }
};

TEST_F(WebAppTest, WithNothingToPlayTheStartPageShowsNameVersionAndState) {
  velkor::test::WebPage page(proxy_, velkor::test::makeTempDir("empty"));
  addScript(page, cefScript("Lobby screen"));
  ASSERT_EQ(page.load("https://player/index.html"), "");
  ASSERT_TRUE(
      waitFor(page, "document.getElementById('status-state').textContent", "waiting for content"));
  EXPECT_EQ(page.run("return location.pathname + ' ' + document.getElementById('status').hidden"),
            "/index.html false");
  EXPECT_EQ(page.run("return document.getElementById('status-name').textContent"),
            "Lobby screen \u2013 Velkor Signage");
  EXPECT_EQ(page.run("return document.getElementById('status-version').textContent"), "10.7.17");
}

TEST_F(WebAppTest, PlaysThePicturesOfTheCampaignsFolderFullScreen) {
  fs::create_directories(campaigns_ / "spring sale");
  fs::copy_file(velkor::test::sourceDir() / "resources/img/icon.png",
                campaigns_ / "spring sale" / "poster 1.png");
  writeFile(campaigns_ / "notes.txt", "not played");
  velkor::test::WebPage page(proxy_, velkor::test::makeTempDir("pictures"));
  addScript(page, cefScript(""));
  ASSERT_EQ(page.load("https://player/index.html"), "");
  ASSERT_TRUE(waitFor(page, "(document.querySelector('.stage.front img') || {}).src",
                      "https://content/spring%20sale/poster%201.png"));
  EXPECT_EQ(page.run("const img = document.querySelector('.stage.front img');"
                     "const r = img.getBoundingClientRect();"
                     "return img.naturalWidth + ' ' + r.width + 'x' + r.height + ' ' + (r.width "
                     "=== innerWidth) + ' ' +"
                     " document.getElementById('status').hidden"),
            "128 " + page.run("return innerWidth + 'x' + innerHeight") + " true true");
}

TEST_F(WebAppTest, VideoElementLoadsItsFileWithARangeRequestAnswered206) {
  writeFile(campaigns_ / "clip.webm", velkor::test::randomBytes(200000, 5));
  size_t before = Logger::snapshot().size();
  velkor::test::WebPage page(proxy_, velkor::test::makeTempDir("video"));
  addScript(page, cefScript(""));
  ASSERT_EQ(page.load("https://player/index.html"), "");
  ASSERT_TRUE(
      waitFor(page, "(document.querySelector('video') || {}).src", "https://content/clip.webm"));
  // The media element asks for byte ranges; the content provider answers them with 206.
  ASSERT_TRUE(velkor::test::runUntil(
      [&] { return !linesWith(before, "[RangeFileResourceHandler] Responding with 206").empty(); },
      15000));
  auto ranges = linesWith(before, "[RangeFileResourceHandler] Received Range:");
  ASSERT_FALSE(ranges.empty());
  EXPECT_TRUE(ranges[0].starts_with("[RangeFileResourceHandler] Received Range:  bytes=0-"))
      << ranges[0];
  std::string answered = linesWith(before, "[RangeFileResourceHandler] Responding with 206")[0];
  EXPECT_TRUE(answered.starts_with(
      "[RangeFileResourceHandler] Responding with 206 Partial Content, Content-Range:  bytes 0-"))
      << answered;
  EXPECT_TRUE(answered.ends_with("/200000")) << answered;
}

TEST_F(WebAppTest, SettingsDialogReadsAndWritesThePlayerSettings) {
  velkor::test::WebPage page(proxy_, velkor::test::makeTempDir("settings"));
  addScript(page,
            "window.stored = {name: 'Lobby', user: 'ops@example.com'};"
            "window.cef = {settings: {get: (n) => window.stored[n] || '', set: (n, v) => { "
            "window.stored[n] = v; }}};");
  ASSERT_EQ(page.load("https://player/playersettings.html"), "");
  EXPECT_EQ(page.run("return document.forms.settings.elements.name.value + ' ' + "
                     "document.forms.settings.elements.user.value"),
            "Lobby ops@example.com");
  EXPECT_EQ(page.run("const before = String(localStorage.getItem('playerSettingsClosed'));"
                     "document.forms.settings.elements.name.value = 'Entrance';"
                     "document.getElementById('save').click();"
                     "return before + ' ' + window.stored.name + ' ' + sendCancelMessage"),
            "null Entrance false");
}

}  // namespace
