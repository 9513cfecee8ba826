// Player settings applied to the real settings store and the real autostart entry of the
// test's own folders: what each valid text writes, what invalid texts leave alone, and
// the feature lists' exact matching.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/sentry_reporter.h"
#include "common/settings.h"
#include "platform/known_folders.h"
#include "player/renderer/player_settings_manager.h"
#include "support/bound_thread.h"
#include "support/envelope_receiver.h"
#include "support/log_mark.h"

namespace {

// The manager lives on the renderer thread; the test thread plays it.
velkor::test::BoundThread gThread(TID_RENDERER);

// The entry's presence shows whether the "start" feature is on: a sync that allows it creates this
// file, and one whose disable list names "start" leaves it absent.
std::filesystem::path autostartEntry() {
  return platform::userConfigFolder() / "autostart" / "Velkor Signage.desktop";
}

// One instance serves the whole process, so the dictionary held after one test is still there in
// the next. That is why the order of the first test matters.
PlayerSettingsManager& manager() {
  return PlayerSettingsManager::getInstance();
}

// Resets the autostart entry alone. The stored settings and the manager's dictionary carry over
// between tests, so a test that depends on an earlier value writes it itself.
class PlayerSettings : public ::testing::Test {
 protected:
  // Removing a missing file is no error, so this also works before the first sync has written
  // anything.
  void SetUp() override { std::filesystem::remove(autostartEntry()); }
};

// Runs first: no dictionary is held until a text parses to an object.
TEST_F(PlayerSettings, NoSettingsBeforeTheFirstValidSync) {
  EXPECT_FALSE(manager().getSettings());
  // Valid JSON, but a list and not an object, so no dictionary may be held afterwards.
  manager().sync("[1, 2]");
  EXPECT_FALSE(manager().getSettings());
  // The query has to cope with there being no dictionary at all; it then answers that nothing is
  // disabled.
  EXPECT_FALSE(manager().isDisabled("start"));
}

TEST_F(PlayerSettings, AnEmptyObjectWritesEveryValue) {
  // Seeds values that differ from the defaults. The 0, false and empty strings found after the
  // sync are then proof of writing, not of values that were never set.
  Settings::setInt64("startupDelay", 12);
  Settings::setBool("webviewInspector", true);
  Settings::setString("cef_append_command_line", "[\"x\"]");
  Settings::setString("cef_remove_command_line", "[\"y\"]");
  velkor::test::LogMark mark;
  manager().sync("{}");
  // Stops the test here on null, because the next line dereferences the dictionary.
  ASSERT_TRUE(manager().getSettings());
  EXPECT_EQ(manager().getSettings()->GetSize(), 0u);
  EXPECT_TRUE(std::filesystem::exists(autostartEntry()));
  EXPECT_EQ(Settings::getInt64("startupDelay"), 0);
  EXPECT_FALSE(Settings::getBool("webviewInspector"));
  EXPECT_EQ(Settings::getString("cef_append_command_line"), "");
  EXPECT_EQ(Settings::getString("cef_remove_command_line"), "");
  EXPECT_TRUE(mark.has("[PlayerSettingsManager] window is missing"));
  EXPECT_TRUE(mark.has("[PlayerSettingsManager] sending window message"));
  EXPECT_TRUE(mark.has("[PlayerSettingsManager] NOT isDisabled by default:  start"));
  // An absent switch list is cleared without this message, which is kept for a key that is there
  // with the wrong type.
  EXPECT_FALSE(mark.has("is present but not a JSON array"));
}

// One row of the table: the text to sync and the complete state expected after it. Each row states
// all five results, so a text naming one key also proves that the others get their defaults.
struct SyncCase {
  const char* name;
  const char* json;
  bool autostart;
  int64_t startupDelay;
  bool inspector;
  const char* append;
  const char* remove;
};

// GoogleTest finds this by argument lookup and prints the row's name in failures. Without it the
// struct would appear as raw bytes.
void PrintTo(const SyncCase& c, std::ostream* os) {
  *os << c.name;
}

class PlayerSettingsTable : public PlayerSettings,
                            public ::testing::WithParamInterface<SyncCase> {};

TEST_P(PlayerSettingsTable, StoresWhatTheSettingsSay) {
  const SyncCase& c = GetParam();
  // No row resets the stored settings. Run in order, the row with delay -5 is followed by the one
  // with 30.5, which expects 0, so an unusable value must overwrite the old one.
  manager().sync(c.json);
  EXPECT_EQ(std::filesystem::exists(autostartEntry()), c.autostart);
  EXPECT_EQ(Settings::getInt64("startupDelay"), c.startupDelay);
  EXPECT_EQ(Settings::getBool("webviewInspector"), c.inspector);
  EXPECT_EQ(Settings::getString("cef_append_command_line"), c.append);
  EXPECT_EQ(Settings::getString("cef_remove_command_line"), c.remove);
}

// A negative delay is stored as it is, while 30.5 becomes 0 and not 30. Switch lists are stored as
// compact JSON: the blanks in [ "disable-gpu" ] are gone from the expected text.
INSTANTIATE_TEST_SUITE_P(
    Table,
    PlayerSettingsTable,
    ::testing::Values(
        SyncCase{"DisableStart", R"({"disable":["start"]})", false, 0, false, "", ""},
        SyncCase{"DisableStartIsCaseSensitive", R"({"disable":["Start"]})", true, 0, false, "", ""},
        SyncCase{"DisableNotAList", R"({"disable":"start"})", true, 0, false, "", ""},
        SyncCase{"EnableInspector", R"({"enable":["webview_inspector"]})", true, 0, true, "", ""},
        SyncCase{"InspectorInDisableHasNoEffect", R"({"disable":["webview_inspector"]})", true, 0,
                 false, "", ""},
        SyncCase{"NonStringEntriesAreSkipped", R"({"enable":[1, null, "webview_inspector"]})", true,
                 0, true, "", ""},
        SyncCase{"StartupDelay", R"({"startup_delay":30})", true, 30, false, "", ""},
        SyncCase{"NegativeStartupDelay", R"({"startup_delay":-5})", true, -5, false, "", ""},
        SyncCase{"FractionalStartupDelay", R"({"startup_delay":30.5})", true, 0, false, "", ""},
        SyncCase{"StartupDelayAsText", R"({"startup_delay":"30"})", true, 0, false, "", ""},
        SyncCase{"SwitchLists",
                 R"({"cef_append_command_line":[["enable-features","A"], ["x"]],
                     "cef_remove_command_line": [ "disable-gpu" ]})",
                 true, 0, false, R"([["enable-features","A"],["x"]])", R"(["disable-gpu"])"},
        SyncCase{"SwitchListNotAnArray", R"({"cef_append_command_line":"--x"})", true, 0, false, "",
                 ""}));

TEST_F(PlayerSettings, ASwitchListThatIsNoArrayLogsAndClears) {
  // The seed must be gone at the end: a value of the wrong type empties the stored list just as an
  // absent key does.
  Settings::setString("cef_append_command_line", "[\"kept\"]");
  velkor::test::LogMark mark;
  manager().sync(R"({"cef_append_command_line":{"a":1}})");
  EXPECT_TRUE(
      mark.has("[PlayerSettingsManager]  cef_append_command_line  is present but not a JSON array; "
               "ignoring"));
  EXPECT_EQ(Settings::getString("cef_append_command_line"), "");
}

TEST_F(PlayerSettings, InvalidTextsChangeNothing) {
  // Puts every checked value away from its default (no entry, 77, true), so that an invalid text
  // falling back to defaults would show.
  manager().sync(R"({"disable":["start"],"startup_delay":77,"enable":["webview_inspector"]})");
  ASSERT_FALSE(std::filesystem::exists(autostartEntry()));
  CefRefPtr<CefDictionaryValue> kept = manager().getSettings();
  // Covers texts that do not parse, such as the empty one and the cut-off object, and texts that
  // parse to a list, a string or a number.
  for (const char* text : {"[]", "", "no json", "{\"a\":", "\"text\"", "42"}) {
    // A new mark for each text, since the valid sync above has already logged the window message
    // that must be absent below.
    velkor::test::LogMark mark;
    manager().sync(text);
    EXPECT_TRUE(mark.has(std::string("[PlayerSettingsManager] invalid player settings ") + text))
        << text;
    EXPECT_FALSE(mark.has("sending window message")) << text;
    EXPECT_FALSE(std::filesystem::exists(autostartEntry())) << text;
    EXPECT_EQ(Settings::getInt64("startupDelay"), 77) << text;
    EXPECT_TRUE(Settings::getBool("webviewInspector")) << text;
    // Compares the underlying object and not its contents, so replacing the dictionary by an equal
    // one would fail too.
    EXPECT_TRUE(manager().getSettings()->IsSame(kept)) << text;
    EXPECT_TRUE(manager().isDisabled("start")) << text;
  }
}

TEST_F(PlayerSettings, WindowObjectIsMarkedManaged) {
  velkor::test::LogMark mark;
  manager().sync(R"({"window":{"mode":"window","rect":[1,2,3,4]},"packages":[]})");
  EXPECT_TRUE(mark.has("[PlayerSettingsManager] window is present"));
  // Read back through the manager, because the "managed" flag is not in the text: sync adds it to
  // the dictionary it holds.
  CefRefPtr<CefDictionaryValue> window = manager().getSettings()->GetDictionary("window");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->GetBool("managed"));
  EXPECT_EQ(window->GetString("mode").ToString(), "window");
  EXPECT_EQ(manager().getSettings()->GetType("packages"), VTYPE_LIST);
}

TEST_F(PlayerSettings, FeatureListsMatchExactly) {
  // The empty string is a listed feature like any other, so asking for "" succeeds below, while
  // "star", a mere prefix of "start", does not.
  manager().sync(R"({"disable":["start", ""],"enable":["a"]})");
  velkor::test::LogMark mark;
  EXPECT_TRUE(manager().isDisabled("start"));
  EXPECT_TRUE(mark.has("[PlayerSettingsManager] isDisabled start"));
  EXPECT_TRUE(manager().isDisabled(""));
  EXPECT_FALSE(manager().isDisabled("star"));
  EXPECT_TRUE(mark.has("[PlayerSettingsManager] NOT isDisabled star"));
  EXPECT_TRUE(manager().isEnabled("a"));
  EXPECT_FALSE(manager().isEnabled("A"));
  EXPECT_TRUE(mark.has("[PlayerSettingsManager] NOT isEnabled A"));
}

// Runs last: starts crash reporting in this process against a local receiver.
TEST_F(PlayerSettings, StringEntriesOfSentryTagTheReports) {
  // Created first, as the address put into the environment comes from it, and that has to be in
  // place before reporting starts.
  velkor::test::EnvelopeReceiver receiver;
  setenv("VELKOR_SENTRY_DSN", receiver.dsn().c_str(), 1);
  SentryReporter::start(SentryReporter::kPlayerDatabaseName, false, 0, std::nullopt);
  // Of the five entries only "zone" and "b" are non-empty strings. The number, the empty text and
  // the list must leave no tag.
  manager().sync(R"({"sentry":{"zone":"west","floor":3,"site":"","list":["a"],"b":"2"}})");
  SentryReporter::captureMessage("settings-test", "tagged", "settings-test", {});
  SentryReporter::close();
  nlohmann::json event = receiver.waitForItem(
      "event", [](const nlohmann::json& e) { return e.value("logger", "") == "settings-test"; });
  ASSERT_FALSE(event.is_null());
  nlohmann::json custom = nlohmann::json::object();
  // Keeps the "custom." tags alone, so other tags on the event do not matter, while the exact
  // comparison below still catches an entry that should have been dropped.
  for (const auto& [key, value] : event["tags"].items())
    if (key.rfind("custom.", 0) == 0)
      custom[key] = value;
  EXPECT_EQ(custom, nlohmann::json({{"custom.zone", "west"}, {"custom.b", "2"}}));
}

}  // namespace
