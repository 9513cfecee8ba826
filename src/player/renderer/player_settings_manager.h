// PlayerSettingsManager: applies the player settings that the web application receives
// from its server (cef.settings.sync): feature switches, autostart, the monitor's
// start-up delay, the inspector switch and Chromium switch lists for the next start,
// the server-managed window (sent to the browser process at once) and crash-report tags.
// It keeps the last applied settings dictionary for the platform functions.
//
// One instance per web process, made on first use and never destroyed; TID_RENDERER
// only, no lock.
#pragma once

#include <string>

#include "engine/cef_ref.h"
#include "engine/cef_string.h"
#include "engine/cef_values.h"

class PlayerSettingsManager {
 public:
  // The process's instance.
  static PlayerSettingsManager& getInstance();

  // Parses `json` and, when it is an object, keeps it and applies it (every valid text
  // writes all stored values and sends the "window" message); any other text is logged
  // and changes nothing. Inside a script call of the page whose browser gets the message.
  void sync(const CefString& json);
  // The last applied settings, or null before the first valid sync.
  CefRefPtr<CefDictionaryValue> getSettings() const { return settings_; }
  // Whether the settings' "disable" (or "enable") array holds `name` exactly.
  bool isDisabled(const CefString& name) const;
  bool isEnabled(const CefString& name) const;
  // Stores the settings' array under `key` as compact JSON text in the setting of the
  // same name; the empty text when the key is absent or holds no array.
  void saveJsonArraySetting(const std::string& key);

 private:
  PlayerSettingsManager() = default;

  CefRefPtr<CefDictionaryValue> settings_;
  CefRefPtr<CefListValue> disable_;
  CefRefPtr<CefListValue> enable_;
};
