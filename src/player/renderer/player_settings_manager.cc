// Applying the player settings. Each step reports its own failures (settings store,
// autostart entry, message sending) and the next one runs regardless.
#include "player/renderer/player_settings_manager.h"

#include <map>

#include "common/encoding.h"
#include "common/logger.h"
#include "common/sentry_reporter.h"
#include "common/settings.h"
#include "engine/cef_json.h"
#include "engine/thread_check.h"
#include "player/renderer/browser_renderer_ipc_helper.h"
#include "player/renderer/message_names.h"
#include "player/services/platform.h"

namespace {

constexpr char kAppendCommandLine[] = "cef_append_command_line";
constexpr char kRemoveCommandLine[] = "cef_remove_command_line";

// True when `list` holds `name` as a string, exactly (a non-string reads as "").
bool listHolds(const CefRefPtr<CefListValue>& list, const CefString& name) {
  for (size_t i = 0; i < list->GetSize(); ++i)
    if (list->GetString(i) == name)
      return true;
  return false;
}

}  // namespace

PlayerSettingsManager& PlayerSettingsManager::getInstance() {
  static PlayerSettingsManager* instance = new PlayerSettingsManager;
  return *instance;
}

void PlayerSettingsManager::sync(const CefString& json) {
  CEF_REQUIRE_RENDERER_THREAD();
  CefString error;
  CefRefPtr<CefValue> value = CefParseJSONAndReturnError(json, JSON_PARSER_RFC, error);
  CefRefPtr<CefDictionaryValue> settings = value ? value->GetDictionary() : nullptr;
  if (!settings) {
    LOG(WARNING) << "[PlayerSettingsManager] invalid player settings" << json;
    return;
  }
  settings_ = settings;
  disable_ = settings_->GetType("disable") == VTYPE_LIST ? settings_->GetList("disable") : nullptr;
  enable_ = settings_->GetType("enable") == VTYPE_LIST ? settings_->GetList("enable") : nullptr;

  Platform::enableAutoStart(!isDisabled("start"));
  Settings::setInt64("startupDelay", settings_->GetInt("startup_delay"));
  Settings::setBool("webviewInspector", isEnabled("webview_inspector"));
  saveJsonArraySetting(kAppendCommandLine);
  saveJsonArraySetting(kRemoveCommandLine);

  CefRefPtr<CefDictionaryValue> window;
  if (settings_->GetType("window") == VTYPE_DICTIONARY) {
    LOG(WARNING) << "[PlayerSettingsManager] window is present";
    window = settings_->GetDictionary("window");
    window->SetBool("managed", true);
  } else {
    LOG(WARNING) << "[PlayerSettingsManager] window is missing";
    window = CefDictionaryValue::Create();
    window->SetBool("managed", false);
  }
  CefRefPtr<CefListValue> arguments = CefListValue::Create();
  arguments->SetDictionary(0, window);
  LOG(INFO) << "[PlayerSettingsManager] sending window message";
  BrowserRendererIpcHelper::sendMessageToBrowser(messages::kWindow, arguments);

  if (settings_->GetType("sentry") == VTYPE_DICTIONARY) {
    CefRefPtr<CefDictionaryValue> sentry = settings_->GetDictionary("sentry");
    CefDictionaryValue::KeyList keys;
    sentry->GetKeys(keys);
    std::map<std::string, std::string> tags;
    for (const CefString& key : keys)
      if (sentry->GetType(key) == VTYPE_STRING)
        tags[key.ToString()] = sentry->GetString(key).ToString();
    SentryReporter::setTags(tags);
  }
}

bool PlayerSettingsManager::isDisabled(const CefString& name) const {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[PlayerSettingsManager] isDisabled";
  if (!disable_) {
    LOG(INFO) << "[PlayerSettingsManager] NOT isDisabled by default: " << name;
    return false;
  }
  if (listHolds(disable_, name)) {
    LOG(INFO) << "[PlayerSettingsManager] isDisabled" << name;
    return true;
  }
  LOG(INFO) << "[PlayerSettingsManager] NOT isDisabled" << name;
  return false;
}

bool PlayerSettingsManager::isEnabled(const CefString& name) const {
  CEF_REQUIRE_RENDERER_THREAD();
  LOG(INFO) << "[PlayerSettingsManager] isEnabled";
  if (!enable_) {
    LOG(INFO) << "[PlayerSettingsManager] NOT isEnabled by default: " << name;
    return false;
  }
  if (listHolds(enable_, name)) {
    LOG(INFO) << "[PlayerSettingsManager] isEnabled" << name;
    return true;
  }
  LOG(INFO) << "[PlayerSettingsManager] NOT isEnabled" << name;
  return false;
}

void PlayerSettingsManager::saveJsonArraySetting(const std::string& key) {
  std::string text;
  CefValueType type = settings_ ? settings_->GetType(key) : VTYPE_INVALID;
  if (type == VTYPE_LIST) {
    text = CefWriteJSON(settings_->GetValue(key), JSON_WRITER_DEFAULT).ToString();
  } else if (type != VTYPE_INVALID) {
    LOG(ERROR) << "[PlayerSettingsManager] " << key << " is present but not a JSON array; ignoring";
  }
  Settings::setString(key, text);
}
