// The browser-process half of cef.tts: the seven speech messages to TtsManager, its
// reports back to the player browser's main frame with the request's context tag.
#include "common/logger.h"
#include "engine/thread_check.h"
#include "player/browser/client_manager.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/message_names.h"
#include "player/renderer/tts_renderer.h"
#include "player/services/tts_manager.h"

namespace {

// A number argument as float: integers converted, anything else read as a double.
float numberAt(CefRefPtr<CefListValue> arguments, size_t index) {
  if (arguments->GetType(index) == VTYPE_INT)
    return static_cast<float>(arguments->GetInt(index));
  return static_cast<float>(arguments->GetDouble(index));
}

// The context tag at `index`, 0 when the message has none.
int32_t tagAt(CefRefPtr<CefListValue> arguments, size_t index) {
  return arguments->GetSize() > index && arguments->GetType(index) == VTYPE_INT
             ? arguments->GetInt(index)
             : 0;
}

void reply(const char* name, int32_t id, CefRefPtr<CefValue> value, int32_t contextTag) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  arguments->SetInt(0, id);
  arguments->SetValue(1, value);
  arguments->SetInt(2, contextTag);
  CefRefPtr<CefBrowser> browser = ClientManager::GetInstance()->GetBrowser();
  if (!browser)
    return;
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame())
    frame->SendProcessMessage(PID_RENDERER, message);
}

void finished(int32_t id, bool interrupted, int32_t contextTag) {
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetBool(interrupted);
  reply(messages::kTtsFinished, id, value, contextTag);
}

void failed(int32_t id, const std::string& error, int32_t contextTag) {
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetString(error);
  reply(messages::kTtsError, id, value, contextTag);
}

}  // namespace

bool TtsRenderer::browserProcessMessageFromRenderer(CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  static const char* const kNames[] = {
      messages::kTtsSpeak,       messages::kTtsSilence, messages::kTtsStop,    messages::kTtsFlush,
      messages::kTtsSetLanguage, messages::kTtsSetRate, messages::kTtsSetPitch};
  bool known = false;
  for (const char* speech : kNames)
    known = known || name == speech;
  if (!known)
    return false;
  LOG(INFO) << "[TtsRenderer] browser: " + name;
  TtsManager& manager = TtsManager::instance();
  if (name == messages::kTtsSpeak) {
    BrowserRendererIpcHelper::dumpList(arguments, 0);
    const std::string text = arguments->GetString(0).ToString();
    CefRefPtr<CefDictionaryValue> dictionary = arguments->GetDictionary(1);
    const int32_t id = arguments->GetInt(2);
    TtsOptions options;
    if (dictionary) {
      if (dictionary->HasKey("language"))
        options.language = dictionary->GetString("language").ToString();
      if (dictionary->HasKey("rate"))
        options.rate = static_cast<float>(dictionary->GetDouble("rate"));
      if (dictionary->HasKey("pitch"))
        options.pitch = static_cast<float>(dictionary->GetDouble("pitch"));
    }
    manager.setFinishedCallback(&TtsRenderer::speakFinishedCallback);
    manager.setErrorCallback(&TtsRenderer::speakErrorCallback);
    manager.speak(text, options, id, tagAt(arguments, 3));
  } else if (name == messages::kTtsSilence) {
    const int32_t millis = arguments->GetType(0) == VTYPE_INT
                               ? arguments->GetInt(0)
                               : static_cast<int32_t>(arguments->GetDouble(0));
    const int32_t id = arguments->GetInt(1);
    manager.setFinishedCallback(&TtsRenderer::silenceFinishedCallback);
    manager.setErrorCallback(&TtsRenderer::silenceErrorCallback);
    manager.silence(millis, id, tagAt(arguments, 2));
  } else if (name == messages::kTtsStop) {
    manager.stop();
  } else if (name == messages::kTtsFlush) {
    manager.flush();
  } else if (name == messages::kTtsSetLanguage) {
    manager.setLanguage(arguments->GetString(0).ToString());
  } else if (name == messages::kTtsSetRate) {
    manager.setRate(numberAt(arguments, 0));
  } else {
    manager.setPitch(numberAt(arguments, 0));
  }
  return true;
}

void TtsRenderer::speakFinishedCallback(int32_t id, bool interrupted, int32_t contextTag) {
  LOG(INFO) << "[TtsRenderer] TtsManager callback id=" << id << " interrupted=" << interrupted;
  finished(id, interrupted, contextTag);
}

void TtsRenderer::silenceFinishedCallback(int32_t id, bool interrupted, int32_t contextTag) {
  LOG(INFO) << "[TtsRenderer] TtsManager silence callback id=" << id
            << " interrupted=" << interrupted;
  finished(id, interrupted, contextTag);
}

void TtsRenderer::speakErrorCallback(int32_t id, const std::string& error, int32_t contextTag) {
  LOG(INFO) << "[TtsRenderer] TtsManager error callback id=" << id << " error=" << error;
  failed(id, error, contextTag);
}

void TtsRenderer::silenceErrorCallback(int32_t id, const std::string& error, int32_t contextTag) {
  LOG(INFO) << "[TtsRenderer] TtsManager silence error callback id=" << id << " error=" << error;
  failed(id, error, contextTag);
}
