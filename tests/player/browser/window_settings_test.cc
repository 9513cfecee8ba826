// WindowSettings and the registry form of WindowManager: dictionary conversion, equality,
// print forms, the safe-rectangle rule on the test X server's 1920 x 1080 screen, and
// loading and storing through the real settings store.
#include "player/browser/window_settings.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/logger.h"
#include "common/settings.h"
#include "player/browser/window_manager.h"
#include "player/services/platform.h"

namespace {

// Log lines written since `from` (an index into the history) that contain `text`.
int linesWith(size_t from, const std::string& text) {
  // The snapshot is taken at the time of the call, so take `from` before the action and call this
  // after it.
  std::deque<LogEntry> history = Logger::snapshot();
  int count = 0;
  for (size_t i = from; i < history.size(); ++i) {
    // The comparison adds 0 or 1, so an entry that holds `text` twice still counts once.
    count += history[i].text.find(text) != std::string::npos;
  }
  return count;
}

// Builds a "rect" value of any length. With `asDouble` only the third element, the width, is
// stored as a double. Its value stays whole (1280), so such a list differs from a good one in type
// alone.
CefRefPtr<CefListValue> list(std::initializer_list<double> values, bool asDouble = false) {
  CefRefPtr<CefListValue> out = CefListValue::Create();
  size_t i = 0;
  for (double v : values) {
    if (asDouble && i == 2) {
      out->SetDouble(i++, v);
    } else {
      out->SetInt(i++, static_cast<int>(v));
    }
  }
  return out;
}

// Goes through the stream operator, so one string comparison covers mode, rectangle,
// forced_geometry and managed together.
std::string print(const WindowSettings& s) {
  std::ostringstream out;
  out << s;
  return out.str();
}

// Writes 0 instead of removing the values. previousVersion is not in the list, so a test that
// depends on it has to set it itself.
void clearWindowValues() {
  for (const char* name : {"fullScreen", "extendedFullScreen", "frameless", "windowed", "managed",
                           "forceGeometry", "left", "top", "width", "height", "localWindowMode"}) {
    Settings::setInt64(name, 0);
  }
}

class WindowSettingsTest : public ::testing::Test {
 protected:
  // The expected rectangles in the tables are worked out from a 1920 x 1080 desktop. A failed
  // assertion here ends the set-up and GoogleTest skips the test body, so a wrong screen gives one
  // clear message instead of many wrong rectangles.
  void SetUp() override {
    DesktopGeometry desktop = Platform::getDesktopGeometry();
    ASSERT_EQ(desktop.width, 1920) << "the test X server's screen is 1920 x 1080";
    ASSERT_EQ(desktop.height, 1080);
    clearWindowValues();
  }
};

TEST_F(WindowSettingsTest, FromDictionaryTakesEachKeyOnItsOwn) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetString("mode", "frameless_window");
  d->SetBool("managed", true);
  d->SetBool("forced_geometry", true);
  d->SetList("rect", list({10, 20, 1280, 720}));
  EXPECT_EQ(print(WindowSettings::fromDictionary(d)),
            "WindowSettings{mode=frameless_window, rect=(10,20,1280,720), forced_geometry=true, "
            "managed=true}");

  struct Case {
    const char* name;
    CefRefPtr<CefListValue> rect;
  } cases[] = {{"one double", list({10, 20, 1280, 720}, true)},
               {"five elements", list({10, 20, 1280, 720, 5})},
               {"three elements", list({10, 20, 1280})}};
  for (const Case& c : cases) {
    CefRefPtr<CefDictionaryValue> bad = CefDictionaryValue::Create();
    // Both keys are present but of the wrong type: the mode is an integer and managed is a string.
    // Each must fall back to its default, "unknown" and false, just as the malformed rectangle
    // falls back to zeros.
    bad->SetInt("mode", 3);
    bad->SetString("managed", "true");
    bad->SetList("rect", c.rect);
    EXPECT_EQ(print(WindowSettings::fromDictionary(bad)),
              "WindowSettings{mode=unknown, rect=(0,0,0,0), forced_geometry=false, managed=false}")
        << c.name;
  }
  // The round trip is compared in print form, so toDictionary must write keys and types that
  // fromDictionary accepts.
  CefRefPtr<CefDictionaryValue> round = WindowSettings::fromDictionary(d).toDictionary();
  EXPECT_EQ(print(WindowSettings::fromDictionary(round)), print(WindowSettings::fromDictionary(d)));
}

TEST_F(WindowSettingsTest, EqualityLogsOnlyARectangleMismatch) {
  WindowSettings a;
  a.mode = "window";
  a.rect = CefRect(0, 0, 1280, 720);
  WindowSettings b = a;
  EXPECT_TRUE(a == b);
  b.managed = true;
  // Taken once for the whole test, so the counts below add up: 0 for the managed mismatch, 1 after
  // the rectangle mismatch, and still 1 after the mode mismatch.
  size_t from = Logger::snapshot().size();
  EXPECT_FALSE(a == b);
  EXPECT_EQ(linesWith(from, "[WindowManager] WindowSettings does not match other settings rect"),
            0);
  b = a;
  b.rect.x = 1;
  EXPECT_FALSE(a == b);
  EXPECT_EQ(linesWith(from, "[WindowManager] WindowSettings does not match other settings rect"),
            1);
  b = a;
  b.mode = "fullscreen";
  b.rect.x = 1;  // the mode decides first: no rectangle line
  EXPECT_FALSE(a == b);
  EXPECT_EQ(linesWith(from, "[WindowManager] WindowSettings does not match other settings rect"),
            1);
}

// A size that is too large is cut to what is left of the desktop: at 100,100 that is 1920 - 100 =
// 1820 by 1080 - 100 = 980. A rejected rectangle becomes half the desktop, centred: 960 x 540 at
// (1920 - 960) / 2 = 480 and (1080 - 540) / 2 = 270. The limits are tested from both sides: x =
// 1920 is kept with a width of 0 while 1921 is rejected, and -31999 is kept while -32000 is
// rejected.
TEST_F(WindowSettingsTest, SaneRectTable) {
  struct Case {
    CefRect in;
    CefRect out;
    // Null means that the log is not checked. Where width and height are both cut, only the line
    // named here is looked for.
    const char* line;
  } cases[] = {
      {{100, 100, 800, 600}, {100, 100, 800, 600}, nullptr},
      {{100, 100, 2000, 1000},
       {100, 100, 1820, 980},
       "overriding height as it is out of bounds, setting to 980"},
      {{-32000, -32000, 160, 28},
       {480, 270, 960, 540},
       "rect has no sane geometry, returning defaults"},
      {{1921, 0, 800, 600}, {480, 270, 960, 540}, "rect has no sane geometry, returning defaults"},
      {{1920, 1080, 800, 600},
       {1920, 1080, 0, 0},
       "overriding width as it is out of bounds, setting to 0"},
      {{-31999, 0, 100, 100}, {-31999, 0, 100, 100}, nullptr},
      {{0, 0, 0, 600}, {480, 270, 960, 540}, "rect has no geometry, returning defaults"},
      {{0, 0, 29, 600}, {480, 270, 960, 540}, "rect has no sane geometry, returning defaults"},
      // Edges past the 32-bit range saturate instead of wrapping around.
      {{100, 100, INT32_MAX, 1000},
       {100, 100, 1820, 980},
       "overriding width as it is out of bounds, setting to 1820"},
      {{100, 1000, 800, INT32_MAX},
       {100, 1000, 800, 80},
       "overriding height as it is out of bounds, setting to 80"},
  };
  for (const Case& c : cases) {
    WindowSettings s;
    s.rect = c.in;
    // saneRect logs while it computes, so the position must be read before the call in the next
    // line.
    size_t from = Logger::snapshot().size();
    EXPECT_EQ(s.saneRect(), c.out)
        << c.in.x << "," << c.in.y << "," << c.in.width << "," << c.in.height;
    if (c.line) {
      EXPECT_EQ(linesWith(from, c.line), 1) << c.line;
    }
  }
}

TEST_F(WindowSettingsTest, PrintFormOfARectangle) {
  size_t from = Logger::snapshot().size();
  // The literal ends without a space, yet the expected line has one before CefRect, so printing
  // has to supply it.
  LOG(INFO) << "[Test] rect" << CefRect(1, -2, 3, 4);
  EXPECT_EQ(linesWith(from, "[Test] rect CefRect{x:1 y:-2 w:3 h:4}"), 1);
}

// With no flag set the mode is window, and fullScreen wins over windowed when both are set. The
// stored rectangle passes through the same rule as saneRect: a width of 0 gives the centred
// default even when forceGeometry is set. 0x100000320 is 2^32 + 800, so its low 32 bits give a
// width of 800.
TEST_F(WindowSettingsTest, LoadTable) {
  struct Case {
    std::vector<const char*> flags;
    int64_t left, top, width, height;
    std::string printed;
  } cases[] = {
      {{},
       0,
       0,
       0,
       0,
       "WindowSettings{mode=window, rect=(480,270,960,540), forced_geometry=false, managed=false}"},
      {{"fullScreen", "windowed"},
       10,
       20,
       800,
       600,
       "WindowSettings{mode=fullscreen, rect=(10,20,800,600), forced_geometry=false, "
       "managed=false}"},
      {{"extendedFullScreen", "managed"},
       0,
       0,
       800,
       600,
       "WindowSettings{mode=multi_fullscreen, rect=(0,0,800,600), forced_geometry=false, "
       "managed=true}"},
      {{"frameless", "forceGeometry"},
       -1920,
       0,
       0,
       600,
       "WindowSettings{mode=frameless_window, rect=(480,270,960,540), forced_geometry=true, "
       "managed=false}"},
      // Sign-extended numbers, and a REG_QWORD whose low 32 bits are taken.
      {{"windowed"},
       -100,
       -50,
       0x100000320LL,
       600,
       "WindowSettings{mode=window, rect=(-100,-50,800,600), forced_geometry=false, "
       "managed=false}"},
  };
  for (const Case& c : cases) {
    // Needed for each case, because a flag left from the case before could decide the mode.
    clearWindowValues();
    for (const char* flag : c.flags) {
      Settings::setBool(flag, true);
    }
    Settings::setInt64("left", c.left);
    Settings::setInt64("top", c.top);
    Settings::setInt64("width", c.width);
    Settings::setInt64("height", c.height);
    EXPECT_EQ(print(WindowManager::loadSettings()), c.printed);
  }
  // The boolean rule of the store: a REG_SZ "true" counts.
  clearWindowValues();
  Settings::setString("frameless", "true");
  EXPECT_EQ(WindowManager::loadSettings().mode, "frameless_window");
}

TEST_F(WindowSettingsTest, SaveTable) {
  struct Case {
    const char* mode;
    bool forced;
    int64_t fullScreen, extended, frameless, windowed;
  } cases[] = {
      {"fullscreen", false, 1, 0, 0, 0},
      {"multi_fullscreen", true, 0, 1, 0, 0},
      {"frameless_window", false, 0, 0, 1, 0},
      {"window", true, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    clearWindowValues();
    // The values 7 and 5 are markers: finding them again after the save shows that saveSettings
    // left the value alone, which a 0 could not show.
    Settings::setInt64("left", 7);
    Settings::setInt64("localWindowMode", 5);
    WindowSettings s;
    s.mode = c.mode;
    s.managed = true;
    s.forced_geometry = c.forced;
    s.rect = CefRect(-10, 20, 640, 480);
    WindowManager::saveSettings(s);
    EXPECT_EQ(Settings::getInt64("managed"), 1) << c.mode;
    EXPECT_EQ(Settings::getInt64("fullScreen"), c.fullScreen) << c.mode;
    EXPECT_EQ(Settings::getInt64("extendedFullScreen"), c.extended) << c.mode;
    EXPECT_EQ(Settings::getInt64("frameless"), c.frameless) << c.mode;
    EXPECT_EQ(Settings::getInt64("windowed"), c.windowed) << c.mode;
    // Only the window mode resets localWindowMode to 0; the other modes keep the marker 5.
    EXPECT_EQ(Settings::getInt64("localWindowMode"), c.windowed ? 0 : 5) << c.mode;
    EXPECT_EQ(Settings::getInt64("forceGeometry"), c.forced ? 1 : 0) << c.mode;
    // Only a forced rectangle is stored (sign-extended).
    EXPECT_EQ(Settings::getInt64("left"), c.forced ? -10 : 7) << c.mode;
    // The 0 for an unforced rectangle comes from clearWindowValues, not from the save.
    EXPECT_EQ(Settings::getInt64("height"), c.forced ? 480 : 0) << c.mode;
  }
}

TEST_F(WindowSettingsTest, UnsupportedModeIsNotStored) {
  // Set beforehand so that the test can see that an unsupported mode leaves the stored mode flag
  // as it was. The rectangle is not stored either, although it is forced, and managed ends as 0
  // although the settings ask for true.
  Settings::setBool("windowed", true);
  WindowSettings s;
  s.mode = "kiosk";
  s.managed = true;
  s.forced_geometry = true;
  s.rect = CefRect(1, 2, 300, 400);
  size_t from = Logger::snapshot().size();
  WindowManager::saveSettings(s);
  EXPECT_EQ(linesWith(from, "[WindowManager] Unsupported mode kiosk , not managing"), 1);
  EXPECT_EQ(Settings::getInt64("managed"), 0);
  EXPECT_EQ(Settings::getInt64("windowed"), 1);
  EXPECT_EQ(Settings::getInt64("width"), 0);
}

// A version counts as Qt when it lies above 0.0.0 and below 10.6.0, so 10.5.999 is the last one
// before the limit. Missing parts are allowed ("9", "10.5"), as is a trailing dot. Empty, zero and
// negative versions do not count.
TEST_F(WindowSettingsTest, PreviousVersionTable) {
  struct Case {
    const char* version;
    bool qt;
  } cases[] = {{"", false},       {"10.5.999", true}, {"10.6.0", false}, {"0.0.1", true},
               {"10.5", true},    {"9", true},        {"-1.5.0", false}, {"x.1.0", true},
               {"10.5.3.", true}, {"11.0.0", false},  {"0.0.0", false}};
  for (const Case& c : cases) {
    Settings::setString("previousVersion", c.version);
    EXPECT_EQ(Platform::isPreviousVersionQt(), c.qt) << c.version;
  }
  // Read after the loop, so that log lines from the table's own malformed versions are not
  // counted.
  size_t from = Logger::snapshot().size();
  // The empty middle part fails to convert and counts as 0, so the value is 10 x 1,000,000 + 3 =
  // 10000003. The two spaces in the expected message are where the empty text is printed.
  Settings::setString("previousVersion", "10..3");
  EXPECT_TRUE(Platform::isPreviousVersionQt());
  EXPECT_EQ(linesWith(from, "long conversion failed for  error on"), 1);
  EXPECT_EQ(linesWith(from, "[Platform] previous version numeric value is 10000003"), 1);
}

}  // namespace
