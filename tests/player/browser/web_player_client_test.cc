// The rules of a native frame's client and of the key replay that need no browser: the
// User-Agent rewrites of "mode", the "allowed" filter, the file:// rewrite, the literals
// of the page scripts and the replay script of a key.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "player/browser/media_player_manager.h"
#include "player/browser/web_player_client.h"
#include "player/renderer/media_player_renderer.h"

namespace {

constexpr char kDesktop[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/118.0.0.0 Safari/537.36";

TEST(WebPlayerClientTest, UserAgentRewrites) {
  struct Case {
    const char* mode;
    const char* agent;
    const char* expected;
  } cases[] = {
      {"mobile", kDesktop,
       "Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/537.36 (KHTML, like "
       "Gecko) Chrome/118.0.0.0 Mobile/15E148 Safari/537.36"},
      {"desktop",
       "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/118.0.0.0 Mobile Safari/537.36",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/118.0.0.0 Mobile Safari/537.36"},
      {"desktop",
       "Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
       "Gecko) Version/16.6 Mobile/15E148 Safari/604.1",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/16.6 Safari/604.1"},
      {"mobile", "NoBrackets Safari/1", "NoBrackets Mobile/15E148 Safari/1"},
      {"desktop", "NoBrackets Android", "NoBrackets Android"},
      {"mobile", "Agent (Android 13) Mobile Safari/1", "Agent (Android 13) Mobile Safari/1"},
      {"desktop", "Tail Mobile/15E148", "Tail "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ": " + c.agent);
    const std::string result = std::string(c.mode) == "mobile"
                                   ? WebPlayerClient::mobileUserAgent(c.agent)
                                   : WebPlayerClient::desktopUserAgent(c.agent);
    EXPECT_EQ(result, c.expected);
  }
}

TEST(WebPlayerClientTest, AllowedPatterns) {
  auto record = std::make_shared<WebPlayer>();
  CefRefPtr<WebPlayerClient> client = new WebPlayerClient(record, &MediaPlayerManager::instance());
  auto options = [&](CefRefPtr<CefValue> allowed) {
    CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
    if (allowed)
      dictionary->SetValue("allowed", allowed);
    record->setOptions(dictionary);
  };
  auto list = [](std::initializer_list<const char*> patterns) {
    CefRefPtr<CefListValue> values = CefListValue::Create();
    size_t i = 0;
    for (const char* pattern : patterns)
      values->SetString(i++, pattern);
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetList(values);
    return value;
  };
  const std::string url = "https://example.com/signage/page.html";
  record->setOptions(nullptr);
  EXPECT_TRUE(client->isUrlAllowed(url));
  options(nullptr);
  EXPECT_TRUE(client->isUrlAllowed(url));
  options(list({}));
  EXPECT_FALSE(client->isUrlAllowed(url));
  CefRefPtr<CefValue> text = CefValue::Create();
  text->SetString("example.com");
  options(text);
  EXPECT_FALSE(client->isUrlAllowed(url));
  options(list({"", "signage/"}));
  EXPECT_TRUE(client->isUrlAllowed(url));
  options(list({"SIGNAGE"}));
  EXPECT_FALSE(client->isUrlAllowed(url));
  options(list({"other", "example.com"}));
  EXPECT_TRUE(client->isUrlAllowed(url));
}

TEST(WebPlayerClientTest, FileUrlsMoveToTheContentOrigin) {
  EXPECT_EQ(MediaPlayerManager::frameUrl("file:///media/clip.html"),
            "https://content/media/clip.html");
  EXPECT_EQ(MediaPlayerManager::frameUrl("file://C:/a.html"), "https://contentC:/a.html");
  EXPECT_EQ(MediaPlayerManager::frameUrl("FILE:///media/clip.html"), "FILE:///media/clip.html");
  EXPECT_EQ(MediaPlayerManager::frameUrl("https://x/?u=file://a"), "https://x/?u=file://a");
}

TEST(WebPlayerClientTest, ScriptsWriteTextsAsLiterals) {
  const std::string uuid = "a\"b'c\\d\n</script>\xe2\x80\xa8";
  const std::string prefix = WebPlayerClient::consolePrefixScript(uuid);
  EXPECT_NE(prefix.find("\"a\\\"b\\'c\\\\d\\n</script>\\u2028\""), std::string::npos) << prefix;
  const std::string parent = WebPlayerClient::parentOverrideScript(uuid);
  EXPECT_NE(parent.find("const uuid = \"a\\\"b\\'c\\\\d\\n</script>\\u2028\";"), std::string::npos)
      << parent;
  EXPECT_EQ(MediaPlayerRenderer::postMessageScript("{\"a\":1}", "https://o'x\"\n"),
            "window.postMessage({\"a\":1}, \"https://o\\'x\\\"\\n\");");
}

TEST(WebPlayerClientTest, KeyReplayScripts) {
  struct Case {
    cef_key_event_type_t type;
    int code;
    char16_t character;
    char16_t plain;
    uint32_t modifiers;
    const char* expected;  // a part of the script
  } cases[] = {
      {KEYEVENT_RAWKEYDOWN, 65, u'a', u'a', 0,
       "new KeyboardEvent('keydown', {key: 'a', code: 'KeyA', keyCode: 65, which: 65, charCode: "
       "97, shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, bubbles: true, "
       "cancelable: true})"},
      {KEYEVENT_KEYUP, 65, u'a', u'a', 0,
       "{key: 'a', code: 'KeyA', keyCode: 65, which: 65, charCode: 0,"},
      {KEYEVENT_RAWKEYDOWN, 49, u'!', u'1', EVENTFLAG_SHIFT_DOWN,
       "{key: '1', code: 'Digit1', keyCode: 49, which: 49, charCode: 33, shiftKey: true,"},
      {KEYEVENT_RAWKEYDOWN, 222, u'\'', u'\'', 0, "{key: '\\'', code: '', keyCode: 222,"},
      {KEYEVENT_RAWKEYDOWN, 220, u'\\', u'\\', 0, "{key: '\\\\', code: '', keyCode: 220,"},
      {KEYEVENT_RAWKEYDOWN, 112, 0, 0, 0, "{key: 'Unidentified', code: '', keyCode: 112,"},
      {KEYEVENT_RAWKEYDOWN, 16, 0, 0, EVENTFLAG_IS_LEFT, "{key: 'Shift', code: 'ShiftLeft',"},
      {KEYEVENT_RAWKEYDOWN, 16, 0, 0, EVENTFLAG_IS_RIGHT, "{key: 'Shift', code: 'ShiftRight',"},
      {KEYEVENT_RAWKEYDOWN, 13, u'\r', u'\r', 0, "{key: 'Enter', code: 'Enter',"},
      {KEYEVENT_RAWKEYDOWN, 32, u' ', u' ', 0, "{key: ' ', code: 'Space',"},
      {KEYEVENT_RAWKEYDOWN, 91, 0, 0, EVENTFLAG_COMMAND_DOWN, "code: 'MetaLeft'"},
      {KEYEVENT_RAWKEYDOWN, 91, 0, 0, EVENTFLAG_COMMAND_DOWN, "metaKey: true"},
  };
  for (const Case& c : cases) {
    CefKeyEvent event;
    event.type = c.type;
    event.windows_key_code = c.code;
    event.character = c.character;
    event.unmodified_character = c.plain;
    event.modifiers = c.modifiers;
    const std::string script = MediaPlayerManager::keyEventScript(event);
    EXPECT_NE(script.find(c.expected), std::string::npos) << script;
  }
  CefKeyEvent character;
  character.type = KEYEVENT_CHAR;
  EXPECT_EQ(MediaPlayerManager::keyEventScript(character), "");
  character.type = KEYEVENT_KEYDOWN;
  EXPECT_EQ(MediaPlayerManager::keyEventScript(character), "");
}

}  // namespace
