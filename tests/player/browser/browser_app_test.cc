// The switch policy of the browser application on a real settings store: the fixed
// switches in their order, video decoding, logging and remote debugging by mode, and the
// server's removal and addition lists, malformed ones included.
#include "player/browser/browser_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/instance_parameters.h"
#include "common/settings.h"
#include "support/log_mark.h"

namespace {

// The settings key is fixed per process at its first use: instance 3 for this program.
class BrowserAppSwitches : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstanceParameters::getInstance().set("instance", "3"); }
  void SetUp() override {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "de_DE.UTF-8", 1);
    for (const char* name : {"videoBackend", "cef_remove_command_line", "cef_append_command_line"})
      Settings::setString(name, "");
    Settings::setBool("webviewInspector", false);
    app_ = CreateBrowserApp();
  }

  // The switch words after the policy ran over `words` (the program first).
  std::vector<std::string> apply(const std::vector<std::string>& words,
                                 const std::string& processType = "") {
    std::vector<const char*> argv;
    for (const std::string& w : words)
      argv.push_back(w.c_str());
    line_ = CefCommandLine::CreateCommandLine();
    line_->InitFromArgv(static_cast<int>(argv.size()), argv.data());
    app_->OnBeforeCommandLineProcessing(processType, line_);
    std::vector<CefString> out;
    line_->GetArgv(out);
    std::vector<std::string> result;
    for (size_t i = 1; i < out.size(); ++i)
      result.push_back(out[i].ToString());
    return result;
  }

  CefRefPtr<BrowserApp> app_;
  CefRefPtr<CefCommandLine> line_;
};

const std::string kFeatures =
    "SameSiteByDefaultCookies,CookiesWithoutSameSiteMustBeSecure,BackForwardCache,"
    "CalculateNativeWinOcclusion,ServiceWorker,HardwareMediaKeyHandling,MediaSessionService,"
    "UrgentPageDiscarding";

// The fixed policy up to the logging switches.
std::vector<std::string> fixedPolicy(const std::string& features, const std::string& video) {
  return {"--disable-features=" + features,
          "--no-sandbox",
          "--allow-file-access-from-files",
          "--allow-file-access",
          "--allow-running-insecure-content",
          "--enable-local-file-accesses",
          "--disable-web-security",
          "--disable-popup-blocking",
          "--autoplay-policy=no-user-gesture-required",
          "--disable-component-update",
          "--disable-renderer-backgrounding",
          "--disable-backgrounding-occluded-windows",
          "--disable-background-timer-throttling",
          "--use-views",
          video,
          "--enable-gpu",
          "--enable-gpu-rasterization",
          "--enable-oop-rasterization",
          "--enable-gpu-compositing",
          "--remote-allow-origins=*",
          "--lang=de-DE"};
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(BrowserAppSwitches, PlainStartEndsWithLoggingOffTwice) {
  EXPECT_EQ(apply({"/opt/player"}),
            plus(fixedPolicy(kFeatures, "--disable-accelerated-video-decode"),
                 {"--disable-logging", "--disable-logging"}));
  EXPECT_FALSE(BrowserApp::IsDeveloperMode());
}

TEST_F(BrowserAppSwitches, EarlierDisabledFeaturesStayInTheOneSwitch) {
  std::vector<std::string> words = apply({"/opt/player", "--disable-features=Foo", "--x"});
  EXPECT_EQ(words[0], "--x");
  EXPECT_EQ(words[1], "--disable-features=Foo," + kFeatures);
  int count = 0;
  for (const std::string& w : words)
    count += w.rfind("--disable-features", 0) == 0;
  EXPECT_EQ(count, 1);
}

TEST_F(BrowserAppSwitches, VideoBackendMustBeExactlyMpvhw) {
  struct Case {
    const char* backend;
    const char* expected;
  } cases[] = {{"mpvhw", "--enable-accelerated-video-decode"},
               {"MPVHW", "--disable-accelerated-video-decode"},
               {"mpv", "--disable-accelerated-video-decode"},
               {"", "--disable-accelerated-video-decode"}};
  for (const Case& c : cases) {
    Settings::setString("videoBackend", c.backend);
    EXPECT_EQ(apply({"/opt/player"})[14], c.expected) << c.backend;
  }
}

TEST_F(BrowserAppSwitches, InspectorOpensThePortOfTheInstance) {
  Settings::setBool("webviewInspector", true);
  EXPECT_EQ(apply({"/opt/player"}),
            plus(fixedPolicy(kFeatures, "--disable-accelerated-video-decode"),
                 {"--disable-logging", "--remote-debugging-port=9225"}));
  // A port already given stays, and none is added.
  std::vector<std::string> words = apply({"/opt/player", "--remote-debugging-port=7000"});
  EXPECT_EQ(words.front(), "--remote-debugging-port=7000");
  EXPECT_EQ(words.back(), "--disable-logging");
}

TEST_F(BrowserAppSwitches, OtherProcessTypesAreOnlyLogged) {
  velkor::test::LogMark mark;
  EXPECT_EQ(apply({"/opt/player", "--a"}, "renderer"), (std::vector<std::string>{"--a"}));
  EXPECT_TRUE(mark.has("[BrowserApp] received command line /opt/player --a"));
  EXPECT_TRUE(mark.has("[BrowserApp] final command line /opt/player --a"));
}

struct ServerCase {
  const char* remove;
  const char* append;
  std::vector<std::string> tail;   // the switches after the fixed policy and logging
  std::vector<std::string> gone;   // names of fixed-policy switches that were removed
  std::vector<std::string> lines;  // log lines expected
};

class BrowserAppServerLists : public BrowserAppSwitches,
                              public ::testing::WithParamInterface<ServerCase> {};

TEST_P(BrowserAppServerLists, AppliedAfterThePolicyAndLogged) {
  const ServerCase& c = GetParam();
  Settings::setString("cef_remove_command_line", c.remove);
  Settings::setString("cef_append_command_line", c.append);
  velkor::test::LogMark mark;
  std::vector<std::string> words = apply({"/opt/player"});

  std::vector<std::string> expected;
  for (const std::string& w : plus(fixedPolicy(kFeatures, "--disable-accelerated-video-decode"),
                                   {"--disable-logging", "--disable-logging"})) {
    bool removed = false;
    for (const std::string& g : c.gone)
      removed |= w == g || w.rfind(g + "=", 0) == 0;
    if (!removed)
      expected.push_back(w);
  }
  expected = plus(expected, c.tail);
  EXPECT_EQ(words, expected);
  for (const std::string& line : c.lines)
    EXPECT_TRUE(mark.has(line)) << line;
  std::string final = "[BrowserApp] final command line " + line_->GetCommandLineString().ToString();
  EXPECT_TRUE(mark.has(final));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    BrowserAppServerLists,
    ::testing::Values(
        ServerCase{"[\"--DISABLE-WEB-SECURITY\", \"/no-sandbox\", \"--\", 7, \"\"]",
                   "",
                   {},
                   {"--disable-web-security", "--no-sandbox"},
                   {"[INFO] [BrowserApp] server removed switch:  --DISABLE-WEB-SECURITY",
                    "[INFO] [BrowserApp] server removed switch:  /no-sandbox",
                    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split
                    "[WARNING] [BrowserApp] RemoveSwitchCompat: refusing to remove switch with "
                    "empty/degenerate name  \" -- \"",
                    "[INFO] [BrowserApp] server removed switch:  --",
                    "[WARNING] [BrowserApp] cef_remove_command_line[ 3 ] is not a string"}},
        ServerCase{"[\"disable-logging\", \"lang=xx\"]",
                   "",
                   {},
                   {"--disable-logging", "--lang"},
                   {"[INFO] [BrowserApp] server removed switch:  disable-logging"}},
        ServerCase{"",
                   "[[\"foo\"], [\"bar\", \"1\"], [3, \"x\"], \"baz\", [], [\"\"], "
                   "[\"qux\", 2, \"z\"]]",
                   {"--foo", "--bar=1", "--qux"},
                   {},
                   {"[INFO] [BrowserApp] server appended switch:  foo",
                    "[INFO] [BrowserApp] server appended switch:  bar = 1",
                    "[WARNING] [BrowserApp] cef_append_command_line[ 2 ] has no string switch name",
                    "[WARNING] [BrowserApp] cef_append_command_line[ 3 ] is not an array",
                    "[WARNING] [BrowserApp] cef_append_command_line[ 4 ] has no string switch name",
                    "[INFO] [BrowserApp] server appended switch:  qux"}},
        ServerCase{"[\"enable-gpu\"]",
                   "[[\"enable-gpu\", \"again\"]]",
                   {"--enable-gpu=again"},
                   {"--enable-gpu"},
                   {}},
        ServerCase{"{\"a\": 1}",
                   "[1, 2",
                   {},
                   {},
                   {"[WARNING] [BrowserApp]  cef_remove_command_line  is not a valid JSON array: ",
                    "[WARNING] [BrowserApp]  cef_append_command_line  is not a valid JSON array:  "
                    "parse error at line 1, column 6"}},
        ServerCase{"not json",
                   "",
                   {},
                   {},
                   {"[WARNING] [BrowserApp]  cef_remove_command_line  is not a valid JSON array:  "
                    "parse error at line 1, column 2"}}));

// A removal takes whole switch names, not names that begin with it.
TEST_F(BrowserAppSwitches, RemovalMatchesWholeNamesOnly) {
  Settings::setString("cef_remove_command_line", "[\"enable-gpu\"]");
  std::vector<std::string> words = apply({"/opt/player"});
  EXPECT_NE(std::find(words.begin(), words.end(), "--enable-gpu-rasterization"), words.end());
  EXPECT_EQ(std::find(words.begin(), words.end(), "--enable-gpu"), words.end());
}

}  // namespace
