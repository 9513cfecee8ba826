// The scripts that every frame gets, in the frames of a native frame in the real player:
// the test page tests/cef-api/test/frame-scripts.html opens a frame whose page (written
// here into the campaigns folder) holds an embedded application's iframe and a plain
// one, and the test page holds another embedded application; the player's log shows
// what each frame got.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/instance_parameters.h"
#include "common/path.h"
#include "common/settings.h"
#include "test_page.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

constexpr char kInstance[] = "2";

// The frame's page and its iframes: each logs its cef object, then the style elements
// of its head once the document is ready; the page messages the player page when all
// have loaded, with the cursor and the text selection computed in each.
constexpr char kFramePage[] = R"(<!doctype html><html><head></head><body>
<iframe name="inner" src="inner.html#signage-abc1-x"></iframe>
<iframe name="plain" src="inner.html"></iframe>
<script>
  console.log('FRAME main ' + typeof window.cef);
  const styles = (d) => Array.from(d.head.querySelectorAll('style')).map((s) => s.textContent).join('');
  addEventListener('DOMContentLoaded', () => setTimeout(() => console.log('STYLE main ' + styles(document))));
  const seen = (w) => {
    const computed = w.getComputedStyle(w.document.body);
    return computed.cursor + ' ' + computed.getPropertyValue('-webkit-user-select');
  };
  addEventListener('load', () => setTimeout(() => parent.postMessage(
      {main: seen(window), inner: seen(frames.inner), plain: seen(frames.plain)}, '*'), 100));
</script></body></html>)";

constexpr char kInnerPage[] = R"(<!doctype html><html><head></head><body><script>
  console.log('FRAME ' + name + ' ' + typeof window.cef);
  addEventListener('DOMContentLoaded', () => setTimeout(() => console.log('STYLE ' + name + ' ' +
      Array.from(document.head.querySelectorAll('style')).map((s) => s.textContent).join(''))));
</script></body></html>)";

TEST(PlayerFrameScripts, EveryFrameOfANativeFrameGetsTheFrameScripts) {
  InstanceParameters::getInstance().set("instance", kInstance);
  const std::filesystem::path campaigns = Path::getCampaignsFolderPath();
  ASSERT_FALSE(campaigns.empty());
  std::filesystem::create_directories(campaigns);
  std::ofstream(campaigns / "scripts.html") << kFramePage;
  std::ofstream(campaigns / "inner.html") << kInnerPage;
  Settings::setString("test-exit-code", "unset");

  PlayerProcess player(testPageArguments(kInstance, "frame-scripts.html"));
  std::string log;
  ASSERT_NO_FATAL_FAILURE(expectPagePassed(player, 120s, log, {"[Console] "}));

  const std::string style =
      "* { user-select: none !important; outline-style: none !important; cursor: default "
      "!important; }";
  // The frame's main frame has the native frame's own console prefix; of the iframes only
  // the embedded applications get one, made of their names. None has the cef object.
  const std::string lines[] = {
      "[RendererApp] OnContextCreated 0 https://content/scripts.html 1 \n",
      "[RendererApp] OnContextCreated 0 https://content/inner.html#signage-abc1-x 0 inner\n",
      "[RendererApp] OnContextCreated 0 https://content/inner.html 0 plain\n",
      "[Console] Injecting GUID in log inner\n",
      "[Console] [app-S] FRAME main undefined\n",
      "[Console] [app-S] STYLE main " + style + "\n",
      "[Console] [app-inner] FRAME inner undefined\n",
      "[Console] [app-inner] STYLE inner " + style + "\n",
      "[Console] FRAME plain undefined\n",
      "[Console] STYLE plain " + style + "\n",
      "[Console] [app-pageapp] FRAME pageapp undefined\n",
      "[Console] [app-pageapp] STYLE pageapp " + style + "\n",
  };
  for (const std::string& line : lines)
    EXPECT_NE(log.find(line), std::string::npos) << line << caseLines(log, {"[Console] "});
  EXPECT_EQ(log.find("[Console] Injecting GUID in log plain"), std::string::npos);
}

}  // namespace
}  // namespace velkor::test
