// The browser half of cef.tts: which messages it takes, how it reads their numbers and
// options, and that the speech manager gets them (read from the log), with this thread
// as the UI thread. Without a player browser the replies are dropped.
#include <gtest/gtest.h>

#include "engine/cef_process_message.h"
#include "engine/cef_values.h"
#include "player/renderer/message_names.h"
#include "player/renderer/tts_renderer.h"
#include "player/services/tts_manager.h"
#include "support/bound_thread.h"
#include "support/engine_loop.h"
#include "support/log_mark.h"
#include "support/pulse_server_fixture.h"

namespace velkor::test {
namespace {

// Each test builds a process message with offer, hands it to the static TtsRenderer handler, and
// judges it by the returned bool and by the TtsManager lines logged after a LogMark. TtsManager is
// a singleton, so queued speech and voice settings outlive a test: TearDown flushes the queue, and
// the first test sets rate, pitch and language again at its end. ui_ is declared before server_,
// so the thread is bound before the server starts and released after it is gone.
class TtsRendererBrowserTest : public ::testing::Test {
 protected:
  void TearDown() override {
    TtsManager::instance().flush();
    // The condition is never true, so the loop runs for the whole 0.2 and work still pending after
    // the flush can finish while ui_ and server_ exist.
    runUntil([] { return false; }, 0.2);
  }

  // Lets fill write straight into the message's own argument list, then returns whether the
  // handler took the message.
  static bool offer(const char* name, const std::function<void(CefRefPtr<CefListValue>)>& fill) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    fill(message->GetArgumentList());
    return TtsRenderer::browserProcessMessageFromRenderer(message);
  }

  BoundThread ui_{TID_UI};
  PulseServerFixture server_;
};

TEST_F(TtsRendererBrowserTest, NumbersAreReadAsIntegersOrDoubles) {
  LogMark mark;
  EXPECT_TRUE(offer(messages::kTtsSilence, [](CefRefPtr<CefListValue> a) {
    // The fraction is cut off, not rounded: 1500.9 arrives as 1500, while rounding would give
    // 1501.
    a->SetDouble(0, 1500.9);
    a->SetInt(1, 5);
  }));
  EXPECT_TRUE(mark.has("[TtsRenderer] browser: ttsSilence"));
  EXPECT_TRUE(mark.has("[TtsManager] silence millis= 1500  id= 5"));
  EXPECT_TRUE(offer(messages::kTtsSetRate, [](CefRefPtr<CefListValue> a) { a->SetInt(0, 2); }));
  EXPECT_TRUE(mark.has("[TtsManager] setRate  2"));
  EXPECT_TRUE(
      offer(messages::kTtsSetPitch, [](CefRefPtr<CefListValue> a) { a->SetDouble(0, 0.5); }));
  EXPECT_TRUE(mark.has("[TtsManager] setPitch  0.5"));
  EXPECT_TRUE(offer(messages::kTtsSetLanguage,
                    [](CefRefPtr<CefListValue> a) { a->SetString(0, "de-DE-x-Voice3"); }));
  EXPECT_TRUE(mark.has("[TtsManager] setLanguage  de-DE-x-Voice3"));
  // The settings stay in the shared manager, and the next test expects an item without options to
  // be spoken with rate 0, pitch 0 and en-US.
  EXPECT_TRUE(offer(messages::kTtsSetRate, [](CefRefPtr<CefListValue> a) { a->SetInt(0, 1); }));
  EXPECT_TRUE(offer(messages::kTtsSetPitch, [](CefRefPtr<CefListValue> a) { a->SetInt(0, 1); }));
  EXPECT_TRUE(offer(messages::kTtsSetLanguage,
                    [](CefRefPtr<CefListValue> a) { a->SetString(0, "en-US"); }));
}

TEST_F(TtsRendererBrowserTest, SpeakTakesOptionsOnlyFromADictionary) {
  LogMark mark;
  EXPECT_TRUE(offer(messages::kTtsSpeak, [](CefRefPtr<CefListValue> a) {
    a->SetString(0, "one");
    CefRefPtr<CefDictionaryValue> options = CefDictionaryValue::Create();
    // Rate 4 and pitch 0.5 are logged as 10 and -5, on a scale where an item without options gets
    // 0 and 0.
    options->SetInt("rate", 4);
    options->SetDouble("pitch", 0.5);
    options->SetString("language", "es-419");
    a->SetDictionary(1, options);
    a->SetInt(2, 1);
  }));
  EXPECT_TRUE(mark.has("[TtsManager] Speaking with rate= 10  pitch= -5  locale= es-419"));
  EXPECT_TRUE(offer(messages::kTtsSpeak, [](CefRefPtr<CefListValue> a) {
    a->SetString(0, "two");
    // The list holds the same 4 that served as a rate above; if it were read as options, the rate
    // logged for "two" would not be 0.
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetInt(0, 4);
    a->SetList(1, list);
    a->SetInt(2, 2);
  }));
  EXPECT_TRUE(offer(messages::kTtsStop, [](CefRefPtr<CefListValue>) {}));
  // The list gives no options: the second item waits with the defaults.
  EXPECT_TRUE(runUntil(
      [&mark] { return mark.has("[TtsManager] Speaking with rate= 0  pitch= 0  locale= en-US"); },
      30));
  EXPECT_TRUE(offer(messages::kTtsFlush, [](CefRefPtr<CefListValue>) {}));
}

TEST_F(TtsRendererBrowserTest, OtherMessagesAreNotTaken) {
  // The first two and the bare "tts" share the beginning of the accepted names, so matching by
  // prefix instead of the full name would fail here.
  for (const char* name : {"ttsFinished", "ttsError", "window", "diagnostics", "tts", ""})
    EXPECT_FALSE(offer(name, [](CefRefPtr<CefListValue>) {})) << name;
}

}  // namespace
}  // namespace velkor::test
